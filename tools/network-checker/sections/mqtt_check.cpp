// MQTT CONNECTION: every broker address by TCP, every address and name by TLS.

#include <fmt/format.h>

#include <algorithm>

#include "report.h"
#include "sections/sections.h"
#include "sink/algorithm.h"

namespace nc {
namespace {

struct pair {
  std::string ip;
  std::string host;
};

}  // namespace

void mqttConnect(std::vector<std::string> hosts, const Net& net) {
  constexpr int kPort = 8884;
  std::sort(hosts.begin(), hosts.end());  // std::string compares bytes as unsigned
  p("MQTT CONNECTION: {}", fmt::join(hosts, ", "));

  std::vector<std::string> ips;
  std::vector<pair> ipHostPairs;
  for (const auto& host : hosts) {
    // The first failed lookup ends the section: nothing resolved so far is probed.
    auto addrs = lookupIPv4OrReport(host, net);
    if (!addrs) return;
    for (auto& ip : *addrs) {
      ips.push_back(ip);
      ipHostPairs.push_back(pair{std::move(ip), host});
    }
  }

  sink::DistinctStrings(ips);
  p("  brokers: {}", fmt::join(ips, ", "));
  // Every distinct address once over TCP, then every (address, host name) under TLS.
  for (const auto& ip : ips) tcpConnect(ip, kPort, net);
  for (const auto& [ip, host] : ipHostPairs) sslConnect(ip, host, kPort, net);
}

}  // namespace nc
