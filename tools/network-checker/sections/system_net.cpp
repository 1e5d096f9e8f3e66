// The system's side of the seam every section reaches the system through: routes, interfaces,
// libcurl, the resolver, the NTP client, the dialer and the TLS client of the platform layer.

#include "platform/dialer.h"
#include "platform/http.h"
#include "platform/interfaces.h"
#include "platform/ntp_client.h"
#include "platform/resolver.h"
#include "platform/routes.h"
#include "platform/tls.h"
#include "sections/sections.h"

namespace nc {
namespace {

class SystemNet final : public Net {
 public:
  Expected<IpAddress> defaultGateway() const override { return platform::defaultGateway(); }
  Expected<std::vector<platform::Interface>> listInterfaces() const override {
    return platform::listInterfaces();
  }
  Expected<std::vector<AddressEntry>> interfaceAddresses(const std::string& name) const override {
    return platform::interfaceAddresses(name);
  }
  Expected<platform::HttpResponse> httpGet(const std::string& url,
                                           std::chrono::milliseconds timeout,
                                           const platform::BodySink& onBody) const override {
    return platform::httpGet(url, timeout, onBody);
  }
  Expected<std::vector<std::string>> lookupIPv4(std::string_view host) const override {
    return platform::lookupIPv4Addrs(host);
  }
  Expected<std::vector<std::string>> lookupTxt(std::string_view name) const override {
    return platform::lookupTxt(name);
  }
  Expected<ntp::Packet> queryNtp(const platform::UdpAddress& server,
                                 std::chrono::milliseconds timeout) const override {
    return platform::queryNtp(server, timeout);
  }
  Status tcp(std::string_view ip, int port, std::chrono::milliseconds timeout) const override {
    auto conn = platform::dialTcp(ip, port, platform::Deadline::after(timeout));
    if (!conn) return std::unexpected(conn.error());
    return {};  // the connection closes here, before the outcome line is printed
  }
  Status tls(std::string_view ip, int port, std::string_view serverName,
             std::chrono::milliseconds timeout) const override {
    return platform::tlsHandshake(ip, port, serverName, platform::Deadline::after(timeout));
  }
};

}  // namespace

const Net& systemNet() {
  static const SystemNet net;
  return net;
}

}  // namespace nc
