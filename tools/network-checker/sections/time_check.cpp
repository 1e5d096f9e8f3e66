// The time server check: one NTP query, the reply validated, one outcome line.

#include <chrono>
#include <string>
#include <string_view>

#include "core/ntp.h"
#include "platform/ntp_client.h"
#include "report.h"
#include "sections/sections.h"

namespace nc {
namespace {

// The server's UDP address on port 123: a name holding a colon can only be an IPv6 address
// literal, read by UdpAddress::numeric (a malformed one is its error, never a lookup); anything
// else goes to the system's resolver, which reads IPv4 literals by its own rule and whose first
// IPv4 address is used (a lookup that succeeds has at least one).
Expected<platform::UdpAddress> ntpServerAddress(const std::string& server, const Net& net) {
  if (server.find(':') != std::string::npos) {
    return platform::UdpAddress::numeric(server, platform::kNtpPort);
  }
  auto addresses = net.lookupIPv4(server);
  if (!addresses) return std::unexpected(addresses.error());
  return platform::UdpAddress::numeric(addresses->front(), platform::kNtpPort);
}

Status queryAndValidate(const std::string& server, const Net& net) {
  const auto address = ntpServerAddress(server, net);
  if (!address) return std::unexpected(address.error());
  const auto reply = net.queryNtp(*address, kNtpTimeout);
  if (!reply) return std::unexpected(reply.error());
  return ntp::validate(*reply);
}

}  // namespace

void ntpCheck(const std::string& server, const Net& net) {
  p("NETWORK TIME SYNCHRONIZATION");
  if (const Status outcome = queryAndValidate(server, net); !outcome) {
    p("  {}: error: {}", server, outcome.error());
    return;
  }
  p("  {}: [OK]", server);
}

}  // namespace nc
