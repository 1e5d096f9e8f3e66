// The resolver's timing against getaddrinfo's, the search names, TXT joining.

#include "core/dns_rules.h"

#include <gtest/gtest.h>

namespace nc {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// The totals that getaddrinfo takes against a server that never answers, measured with each
// resolv.conf.
TEST(SilentLookupTime, MatchesTheSystemResolver) {
  struct Case {
    const char* resolvConf;
    int timeout, attempts;
    std::size_t servers;
    std::chrono::milliseconds total;
  } cases[] = {
      {"defaults", 5, 2, 1, 10s},
      {"timeout:1 attempts:3", 1, 3, 1, 3s},
      {"timeout:1 attempts:5", 1, 5, 1, 5s},
      {"two servers, timeout:1 attempts:2", 1, 2, 2, 4s},
      {"timeout:0 attempts:1", 0, 1, 1, 1s},
      // 5 s, then (5 << 1) / 3 = 3 s, then (5 << 2) / 3 = 6 s, each round.
      {"three servers, defaults", 5, 2, 3, 28s},
      {"attempts:0", 5, 0, 1, 0s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolvConf);
    EXPECT_EQ(silentLookupTime(c.timeout, c.attempts, c.servers), c.total);
  }
}

TEST(PerTryTimeout, NeverDoublesAcrossRoundsAndIsAtLeastOneSecond) {
  EXPECT_EQ(perTryTimeout(5, 0, 2), 5s);
  EXPECT_EQ(perTryTimeout(5, 1, 2), 5s);
  EXPECT_EQ(perTryTimeout(1, 1, 3), 1s);  // (1 << 1) / 3 = 0, raised to 1
  EXPECT_EQ(perTryTimeout(30, 2, 3), 40s);
}

TEST(SearchNames, FollowTheNdotsRule) {
  const Names search{"corp.example", "example"};
  struct Case {
    const char* name;
    int ndots;
    Names search;
    Names want;
  } cases[] = {
      {"host", 1, search, {"host.corp.example", "host.example", "host"}},
      {"a.host", 1, search, {"a.host", "a.host.corp.example", "a.host.example"}},
      {"a.host", 2, search, {"a.host.corp.example", "a.host.example", "a.host"}},
      {"a.host.", 1, search, {"a.host"}},
      {"a.host", 1, {}, {"a.host"}},
      {"host", 1, {}, {"host"}},
      // The root in the list stands for the name as it is, in its place.
      {"host", 1, {"corp.example", "."}, {"host.corp.example", "host"}},
      {"", 1, search, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(searchNames(c.name, c.ndots, c.search), c.want);
  }
}

}  // namespace
}  // namespace nc
