// The probes the service sections share.

#include "report.h"
#include "sections/sections.h"

namespace nc {

namespace {

// "[OK]" for no error, otherwise the error's own text.
std::string errOrOk(const Status& err) { return err ? "[OK]" : err.error().text(); }

}  // namespace

Expected<std::vector<std::string>> lookupIPv4(const std::string& host, const Net& net) {
  return net.lookupIPv4(host);
}

// A lookup that succeeds with no addresses is not a failure here: the caller gets an empty list,
// not nullopt, and nothing is printed.
std::optional<std::vector<std::string>> lookupIPv4OrReport(const std::string& host,
                                                           const Net& net) {
  auto addrs = lookupIPv4(host, net);
  if (!addrs) {
    p("  error: DNS A record fetch for '{}': {}", host, addrs.error());
    return std::nullopt;
  }
  return std::move(*addrs);
}

// The outcome goes into the printed line and is not returned, so a caller's loop carries on to the
// next address after a failed probe.
void tcpConnect(const std::string& ip, int port, const Net& net) {
  const Status outcome = net.tcp(ip, port, kConnectTimeout);
  p("    TCP connect {}:{}: {}", ip, port, errOrOk(outcome));
}

void sslConnect(const std::string& ip, const std::string& serverHostname, int port,
                const Net& net) {
  // Net::tls takes the port before the name, the reverse of this function's own parameters.
  const Status outcome = net.tls(ip, port, serverHostname, kConnectTimeout);
  p("    SSL connect {}:{} as {}: {}", ip, port, serverHostname, errOrOk(outcome));
}

}  // namespace nc
