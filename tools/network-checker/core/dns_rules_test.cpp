// The resolver's timing against getaddrinfo's, the search names, TXT joining.

#include "core/dns_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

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

// The names asked when none of them exists: the order of the C library's search.
TEST(SearchWalk, AsksInTheOrderOfTheNdotsRule) {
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
      {"a.host.", 1, search, {"a.host."}},
      {"a.host", 1, {}, {"a.host"}},
      {"host", 1, {}, {"host"}},
      // The root in the list stands for the name as it is, in its place.
      {"host", 1, {"corp.example", "."}, {"host.corp.example", "host."}},
      {"", 1, search, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto end = searchWalk(c.name, c.search, {c.ndots, false}, [](const std::string&) {
      return QueryResult{QueryEnd::kHostNotFound};
    });
    EXPECT_EQ(end.asked, c.want);
    EXPECT_FALSE(end.answered());
  }
}

// How each outcome of one name moves the walk on, and whose outcome the failed search reports.
TEST(SearchWalk, OutcomesEndOrContinueTheListAsTheCLibrary) {
  const QueryResult nx{QueryEnd::kHostNotFound};
  const QueryResult nodata{QueryEnd::kNoData};
  const QueryResult timeout{QueryEnd::kTryAgain, false, true, false};
  const QueryResult servfail{QueryEnd::kTryAgain, true, true, false};
  const QueryResult noServer{QueryEnd::kTryAgain, false, true, true};
  const QueryResult answer{QueryEnd::kAnswer};
  struct Case {
    const char* what;
    const char* name;
    int ndots;
    bool noTld;
    std::map<std::string, QueryResult> results;  // by name asked; NXDOMAIN otherwise
    Names asked;
    std::size_t decisive;
  } cases[] = {
      // A time-out ends the search list, and the name is still asked as it is.
      {"timeout ends the list",
       "api.example",
       2,
       false,
       {{"api.example.lan", timeout}},
       {"api.example.lan", "api.example"},
       1},
      {"timeout, then the name answers",
       "api.example",
       5,
       false,
       {{"api.example.lan", timeout}, {"api.example", answer}},
       {"api.example.lan", "api.example"},
       1},
      // Asked as it is first (enough dots): its outcome is the search's when all fail.
      {"as-is first decides",
       "api.example",
       1,
       false,
       {{"api.example", timeout}},
       {"api.example", "api.example.lan", "api.example.corp"},
       0},
      {"servfail goes on",
       "api.example",
       2,
       false,
       {{"api.example.lan", servfail}},
       {"api.example.lan", "api.example.corp", "api.example"},
       0},
      {"no data goes on and decides",
       "api.example",
       2,
       false,
       {{"api.example.corp", nodata}},
       {"api.example.lan", "api.example.corp", "api.example"},
       1},
      // No server reachable at all: the search ends at once.
      {"no server ends it all",
       "api.example",
       2,
       false,
       {{"api.example.lan", noServer}},
       {"api.example.lan"},
       0},
      {"no-tld-query keeps a dotless name off the root",
       "api",
       1,
       true,
       {},
       {"api.lan", "api.corp"},
       1},
      {"no-tld-query leaves dotted names alone",
       "api.example",
       2,
       true,
       {},
       {"api.example.lan", "api.example.corp", "api.example"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto end =
        searchWalk(c.name, {"lan", "corp"}, {c.ndots, c.noTld}, [&](const std::string& n) {
          const auto it = c.results.find(n);
          return it == c.results.end() ? nx : it->second;
        });
    EXPECT_EQ(end.asked, c.asked);
    EXPECT_EQ(end.decisive, c.decisive);
  }
}

TEST(ResolverFiles, SearchListAsTheCLibraryReadsIt) {
  EXPECT_EQ(searchList("nameserver 1.2.3.4\nsearch a.example b.example\n", std::nullopt, "h"),
            (Names{"a.example", "b.example"}));
  // The last of "domain" and "search" wins; "domain" gives one name.
  EXPECT_EQ(searchList("search a b\ndomain c d\n", std::nullopt, "h"), (Names{"c"}));
  // More than six domains are all kept.
  EXPECT_EQ(searchList("search a b c d e f g\n", std::nullopt, "h").size(), 7u);
  EXPECT_EQ(searchList("search a\n", "x y", "h"), (Names{"x", "y"}));
  EXPECT_EQ(searchList("", std::nullopt, "host.site.example"), (Names{"site.example"}));
  EXPECT_EQ(searchList("searchx a\n", std::nullopt, "host"), Names{});
}

TEST(ResolverFiles, NsswitchHostsLine) {
  const auto arch = hostsSources(
      "passwd: files\nhosts: mymachines resolve [!UNAVAIL=return] files myhostname dns\n");
  ASSERT_EQ(arch.size(), 5u);
  EXPECT_EQ(arch[1].name, "resolve");
  EXPECT_TRUE(arch[1].returns(NssStatus::kNotFound));
  EXPECT_TRUE(arch[1].returns(NssStatus::kTryAgain));
  EXPECT_FALSE(arch[1].returns(NssStatus::kUnavail));
  EXPECT_FALSE(arch[0].returns(NssStatus::kNotFound));
  EXPECT_TRUE(arch[0].returns(NssStatus::kSuccess));
  const auto notfound = hostsSources("hosts: files [NOTFOUND=return] dns # comment\n");
  ASSERT_EQ(notfound.size(), 2u);
  EXPECT_TRUE(notfound[0].returns(NssStatus::kNotFound));
  // No file, no hosts line, or one the C library cannot parse: its default.
  for (const auto& text : {std::optional<std::string_view>(),
                           std::optional<std::string_view>("hosts: files [BOGUS=x] dns")}) {
    const auto def = hostsSources(text);
    ASSERT_EQ(def.size(), 2u);
    EXPECT_EQ(def[0].name, "dns");
    EXPECT_TRUE(def[0].returns(NssStatus::kNotFound));
    EXPECT_FALSE(def[0].returns(NssStatus::kUnavail));
  }
}

TEST(ResolverFiles, HostsFileAsTheFilesSourceReadsIt) {
  const std::string_view hosts =
      "127.0.0.1 localhost\n"
      "192.0.2.1 api.example api # first\n"
      "::1 API.example\n"
      "2001:db8::1 api.example\n"
      "::ffff:192.0.2.9 api.example\n"
      "#192.0.2.2 api.example\n";
  EXPECT_EQ(hostsAddresses(hosts, "api.example", false), (Names{"192.0.2.1"}));
  EXPECT_EQ(hostsAddresses(hosts, "api.example", true),
            (Names{"192.0.2.1", "127.0.0.1", "192.0.2.9"}));
  EXPECT_EQ(hostsAddresses(hosts, "API", true), (Names{"192.0.2.1"}));
  EXPECT_EQ(hostsAddresses(hosts, "nothere", true), Names{});
  EXPECT_TRUE(hostsMulti("multi on\n", std::nullopt));
  EXPECT_FALSE(hostsMulti("multi off\n", std::nullopt));
  EXPECT_FALSE(hostsMulti(std::nullopt, std::nullopt));
  EXPECT_FALSE(hostsMulti("multi on\n", "off"));
  EXPECT_EQ(hostAlias("proxy proxy.corp.example\n", "PROXY"), "proxy.corp.example");
}

TEST(ResolverFiles, NumericFormsAreAddresses) {
  EXPECT_EQ(numericIPv4("127.1"), "127.0.0.1");
  EXPECT_EQ(numericIPv4("0x7f.1"), "127.0.0.1");
  EXPECT_EQ(numericIPv4("2130706433"), "127.0.0.1");
  EXPECT_EQ(numericIPv4("192.0.2.1"), "192.0.2.1");
  EXPECT_EQ(numericIPv4("192.0.2.1 x"), std::nullopt);
  EXPECT_EQ(numericIPv4("api.example"), std::nullopt);
  EXPECT_EQ(numericIPv4("1.2.3.4.5"), std::nullopt);
  EXPECT_EQ(numericIPv4(""), std::nullopt);
}

}  // namespace
}  // namespace nc
