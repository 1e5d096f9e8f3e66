// The C library resolver's per-try time-outs, search names and TXT joining.

#include "core/dns_rules.h"

#include <algorithm>

namespace nc {

std::chrono::milliseconds perTryTimeout(int timeoutSec, std::size_t server, std::size_t servers) {
  // The C library's send loop: seconds = timeout << server, divided by the number of servers
  // for every server but the first, and at least one.
  long long seconds = std::max(timeoutSec, 0);
  seconds <<= std::min<std::size_t>(server, 16);
  if (server > 0 && servers > 0) seconds /= static_cast<long long>(servers);
  return std::chrono::seconds(std::max(seconds, 1LL));
}

std::chrono::milliseconds silentLookupTime(int timeoutSec, int attempts, std::size_t servers) {
  std::chrono::milliseconds total{0};
  for (int round = 0; round < attempts; ++round) {
    for (std::size_t s = 0; s < servers; ++s) total += perTryTimeout(timeoutSec, s, servers);
  }
  return total;
}

std::vector<std::string> searchNames(std::string_view name, int ndots,
                                     const std::vector<std::string>& search) {
  if (name.empty()) return {};
  if (name.back() == '.') return {std::string(name.substr(0, name.size() - 1))};
  const auto dots = std::count(name.begin(), name.end(), '.');
  std::vector<std::string> out;
  const bool asIsFirst = dots >= ndots;
  if (asIsFirst) out.emplace_back(name);
  bool rootListed = false;
  for (const auto& domain : search) {
    std::string_view d = domain;
    while (!d.empty() && d.back() == '.') d.remove_suffix(1);
    if (d.empty()) {
      // The root as a search domain is the name as it is.
      rootListed = true;
      if (!asIsFirst) out.emplace_back(name);
      continue;
    }
    out.push_back(std::string(name) + "." + std::string(d));
  }
  if (!asIsFirst && !rootListed) out.emplace_back(name);
  return out;
}

std::vector<std::string> joinTxtStrings(const std::vector<TxtString>& strings) {
  std::vector<std::string> answers;
  for (const auto& s : strings) {
    if (s.recordStart || answers.empty()) answers.emplace_back();
    answers.back().append(s.bytes);
  }
  return answers;
}

}  // namespace nc
