/*
 * Supplies the real network behind the probes and prints the outcome of each connect. A probe goes
 * through the Net it is handed, so a caller can swap in another one. systemNet's members forward
 * to the platform layer, and their Status comes back as text on one report line.
 */
#include "probes.h"

#include "platform/dialer.h"
#include "platform/resolver.h"
#include "platform/tls.h"
#include "report.h"

namespace nc {

const Net& systemNet() {
  static const Net net{
      .lookupIPv4 = [](std::string_view host) { return platform::lookupIPv4Addrs(host); },
      .lookupTxt = [](std::string_view name) { return platform::lookupTxt(name); },
      .tcp = [](std::string_view ip, int port, std::chrono::milliseconds timeout) -> Status {
        // The deadline is worked out at each call, so every connect gets its full time-out,
        // however long earlier ones took.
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

// A Status is true when it holds no error, so success takes the "[OK]" branch despite the
// parameter's name.
std::string errOrOk(const Status& err) { return err ? "[OK]" : err.error().text(); }

Expected<std::vector<std::string>> lookupIPv4(const std::string& host, const Net& net) {
  return net.lookupIPv4(host);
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
