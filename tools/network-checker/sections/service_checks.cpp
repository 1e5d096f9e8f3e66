// API CONNECTION and FIRMWARE DOWNLOAD CONNECTION, and the run of every service section for a
// region.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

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

void separator() { printLine(""); }

void serviceSections(const Region& region, const Net& net, std::span<const ServiceSet> sets) {
  std::vector<const ServiceSet*> selected;
  for (const ServiceSet& set : sets) {
    if (region.empty() || region == set.name) selected.push_back(&set);
  }
  for (const ServiceSet* set : selected) {
    ntpCheck(std::string(set->timeServer), net);
    separator();
    mqttConnect(std::vector<std::string>(set->brokers.begin(), set->brokers.end()), net);
    separator();
  }
  for (const ServiceSet* set : selected) {
    apiConnect(std::string(set->apiHost), net);
    separator();
    firmwareConnect(std::string(set->firmwareHost), net);
    separator();
  }
}

}  // namespace nc
