// The probes that the service sections share: IPv4 lookup, TCP connect and TLS connect, each
// printing one outcome line. The sections reach the network through `Net`, so that tests can
// put fakes in its place.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "sections/sections.h"

namespace nc {

// The time-out of every TCP and TLS probe; for TLS it covers the connect and the handshake.
inline constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(15);

struct Net {
  std::function<Expected<std::vector<std::string>>(std::string_view host)> lookupIPv4;
  std::function<Expected<std::vector<std::string>>(std::string_view name)> lookupTxt;
  std::function<Status(std::string_view ip, int port, std::chrono::milliseconds timeout)> tcp;
  std::function<Status(std::string_view ip, int port, std::string_view serverName,
                       std::chrono::milliseconds timeout)>
      tls;
};

// The system's resolver, dialer and TLS client.
const Net& systemNet();

// The IPv4 address texts of `host` in the resolver's order; prints nothing.
[[nodiscard]] Expected<std::vector<std::string>> lookupIPv4(const std::string& host,
                                                            const Net& net = systemNet());
// As lookupIPv4, but a failure is printed, "  error: DNS A record fetch for 'HOST': CAUSE",
// and gives nothing.
std::optional<std::vector<std::string>> lookupIPv4OrReport(const std::string& host, const Net& net);
// "    TCP connect HOST:PORT: OUTCOME"
void tcpConnect(const std::string& host, int port, const Net& net = systemNet());
// "    SSL connect HOST:PORT as SERVERHOSTNAME: OUTCOME"
void sslConnect(const std::string& host, const std::string& serverHostname, int port,
                const Net& net = systemNet());

// The sections of sections.h over a given `Net`.
[[nodiscard]] Expected<Region> regionCheck(const Net& net);
void mqttConnect(std::vector<std::string> hosts, const Net& net);
void apiConnect(const std::string& host, const Net& net);
void firmwareConnect(const std::string& host, const Net& net);

}  // namespace nc
