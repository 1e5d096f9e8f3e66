// API CONNECTION and FIRMWARE DOWNLOAD CONNECTION.

#include <fmt/format.h>

#include <optional>

#include "report.h"
#include "sections/sections.h"

namespace nc {
namespace {

// Prints the address list, or the DNS error line; gives the addresses when there are some to
// probe.
std::optional<std::vector<std::string>> resolveAndList(const std::string& host, const Net& net) {
  auto addrs = lookupIPv4OrReport(host, net);
  if (!addrs) return std::nullopt;
  p("  servers: {}", fmt::join(*addrs, ", "));
  return std::move(*addrs);
}

}  // namespace

void apiConnect(const std::string& host, const Net& net) {
  constexpr int kPort = 443;
  p("API CONNECTION: {}", host);
  const auto addrs = resolveAndList(host, net);
  if (!addrs) return;
  for (const auto& ip : *addrs) {
    tcpConnect(ip, kPort, net);
    sslConnect(ip, host, kPort, net);
  }
}

void firmwareConnect(const std::string& host, const Net& net) {
  constexpr int kPort = 80;
  p("FIRMWARE DOWNLOAD CONNECTION: {}", host);
  const auto addrs = resolveAndList(host, net);
  if (!addrs) return;
  for (const auto& ip : *addrs) tcpConnect(ip, kPort, net);
}

}  // namespace nc
