// The probes the service sections share, and the system's side of the seam every section
// reaches the system through.

#include "platform/dialer.h"
#include "platform/http.h"
#include "platform/interfaces.h"
#include "platform/ntp_client.h"
#include "platform/resolver.h"
#include "platform/routes.h"
#include "platform/tls.h"
#include "report.h"
#include "sections/sections.h"

namespace nc {

const Net& systemNet() {
  static const Net net{
      .defaultGateway = [] { return platform::defaultGateway(); },
      .listInterfaces = [] { return platform::listInterfaces(); },
      .interfaceAddresses =
          [](const std::string& name) { return platform::interfaceAddresses(name); },
      .httpGet =
          [](const std::string& url, std::chrono::milliseconds timeout,
             const platform::BodySink& onBody) { return platform::httpGet(url, timeout, onBody); },
      .lookupIPv4 = [](std::string_view host) { return platform::lookupIPv4Addrs(host); },
      .lookupTxt = [](std::string_view name) { return platform::lookupTxt(name); },
      .queryNtp =
          [](const platform::UdpAddress& server, std::chrono::milliseconds timeout) {
            return platform::queryNtp(server, timeout);
          },
      .tcp = [](std::string_view ip, int port, std::chrono::milliseconds timeout) -> Status {
        auto conn = platform::dialTcp(ip, port, platform::Deadline::after(timeout));
        if (!conn) return std::unexpected(conn.error());
        return {};  // the connection closes here, before the outcome line is printed
      },
      .tls =
          [](std::string_view ip, int port, std::string_view serverName,
             std::chrono::milliseconds timeout) {
            return platform::tlsHandshake(ip, port, serverName, platform::Deadline::after(timeout));
          },
  };
  return net;
}

namespace {

// "[OK]" for no error, otherwise the error's own text.
std::string errOrOk(const Status& err) { return err ? "[OK]" : err.error().text(); }

}  // namespace

Expected<std::vector<std::string>> lookupIPv4(const std::string& host, const Net& net) {
  return net.lookupIPv4(host);
}

std::optional<std::vector<std::string>> lookupIPv4OrReport(const std::string& host,
                                                           const Net& net) {
  auto addrs = lookupIPv4(host, net);
  if (!addrs) {
    p("  error: DNS A record fetch for '{}': {}", host, addrs.error());
    return std::nullopt;
  }
  return std::move(*addrs);
}

void tcpConnect(const std::string& host, int port, const Net& net) {
  const Status outcome = net.tcp(host, port, kConnectTimeout);
  p("    TCP connect {}:{}: {}", host, port, errOrOk(outcome));
}

void sslConnect(const std::string& host, const std::string& serverHostname, int port,
                const Net& net) {
  const Status outcome = net.tls(host, port, serverHostname, kConnectTimeout);
  p("    SSL connect {}:{} as {}: {}", host, port, serverHostname, errOrOk(outcome));
}

}  // namespace nc
