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
  struct Case {
    std::string_view resolvConf;
    std::optional<std::string_view> localDomain;
    std::string_view hostname;
    Names expected;
  };
  const Case cases[] = {
      {"nameserver 1.2.3.4\nsearch a.example b.example\n",
       std::nullopt,
       "h",
       {"a.example", "b.example"}},
      // The last of "domain" and "search" wins; "domain" gives one name.
      {"search a b\ndomain c d\n", std::nullopt, "h", {"c"}},
      // More than six domains are all kept.
      {"search a b c d e f g\n", std::nullopt, "h", {"a", "b", "c", "d", "e", "f", "g"}},
      {"search a\n", "x y", "h", {"x", "y"}},
      {"", std::nullopt, "host.site.example", {"site.example"}},
      {"searchx a\n", std::nullopt, "host", {}},
      {"search \n", std::nullopt, "host.site.example", {"site.example"}},
      // LOCALDOMAIN set but empty: the root alone, not the host name's domain.
      {"search a\n", "", "host.site.example", {""}},
      // A leading blank: the root first; a newline ends the value.
      {"", " x\ty", "h", {"", "x", "y"}},
      {"", "x\ny", "h", {"x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(searchList(c.resolvConf, c.localDomain, c.hostname), c.expected)
        << c.resolvConf << " / " << c.localDomain.value_or("(unset)");
  }
}

// The source names of a "hosts:" line, each with what it returns on: S(uccess), N(otfound),
// U(navail), T(ryagain); "!" for a file the C library cannot load.
std::string describe(const std::optional<std::vector<NssSource>>& sources) {
  if (!sources) return "!";
  std::string out;
  for (const auto& s : *sources) {
    if (!out.empty()) out += ' ';
    out += s.name + ":";
    const char* letters = "SNUT";
    for (std::size_t i = 0; i < 4; ++i) {
      if (s.returns(static_cast<NssStatus>(i))) out += letters[i];
    }
  }
  return out;
}

TEST(ResolverFiles, NsswitchAsTheCLibraryLoadsIt) {
  struct Case {
    std::optional<std::string_view> conf;
    std::string_view expected;
  };
  const Case cases[] = {
      {"passwd: files\nhosts: mymachines resolve [!UNAVAIL=return] files myhostname dns\n",
       "mymachines:S resolve:SNT files:S myhostname:S dns:S"},
      {"hosts: files [NOTFOUND=return] dns\n", "files:SN dns:S"},
      {"hosts:files[notfound=RETURN]dns", "files:SN dns:S"},
      // No file, no "hosts" line, or one only at the end of the file without a newline: the
      // C library's default.
      {std::nullopt, "files:S dns:S"},
      {"passwd: files\n", "files:S dns:S"},
      {"hosts", "files:S dns:S"},
      // Two lines: the last wins.
      {"hosts: dns\nhosts: files\n", "files:S"},
      // The colon is optional, the database's name is not trimmed of anything else.
      {"  hosts files dns\n", "files:S dns:S"},
      {"Hosts: dns\n", "files:S dns:S"},
      // Nothing after the name: no sources at all, as a "[" where a source should be.
      {"hosts:\n", ""},
      {"hosts: [NOTFOUND=return] files\n", ""},
      // A "#" after the sources is one more source; at the start of a line it is no database.
      {"hosts: files dns # mdns\n", "files:S dns:S #:S mdns:S"},
      {"#hosts: dns\nhosts: files\n", "files:S"},
      // A line the C library cannot parse, of the hosts database or any other it knows, fails
      // the whole file; an unknown database's line is not parsed.
      {"hosts: files [NOTFOUND=return dns\n", "!"},
      {"hosts: files [BOGUS=return] dns\n", "!"},
      {"hosts: files [NOTFOUND=retry] dns\n", "!"},
      {"hosts: files [NOTFOUND] dns\n", "!"},
      {"passwd: files [x\nhosts: files\n", "!"},
      {"sudoers: files [x\nhosts: files\n", "files:S"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(hostsSources(c.conf)), c.expected) << c.conf.value_or("(no file)");
  }
}

TEST(ResolverFiles, HostConfMultiAsTheCLibraryReadsIt) {
  struct Case {
    std::optional<std::string_view> hostConf;
    std::optional<std::string_view> resolvMulti;
    bool expected;
  };
  const std::string longLine = "order" + std::string(250, ' ') + "multi on\n";
  const Case cases[] = {
      {"multi on\n", std::nullopt, true},
      {"  MULTI\tOn # yes\n", std::nullopt, true},
      {"multi off\n", std::nullopt, false},
      {std::nullopt, std::nullopt, false},
      {"multi on\nmulti off\n", std::nullopt, false},
      {"order hosts,bind\nmulti on\n", std::nullopt, true},
      {"#multi on\n", std::nullopt, false},
      {"multi yes\n", std::nullopt, false},
      // The environment wins when it says on or off, and only then.
      {"multi on\n", "off", false},
      {std::nullopt, "on", true},
      {"multi on\n", "maybe", true},
      {"multi on\n", " off", true},
      // fgets reads 255 bytes at a time: the end of a long line is a line of its own.
      {longLine, std::nullopt, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostsMulti(c.hostConf, c.resolvMulti), c.expected)
        << c.hostConf.value_or("(no file)") << " / " << c.resolvMulti.value_or("(unset)");
  }
}

TEST(ResolverFiles, HostsFileAsTheFilesSourceReadsIt) {
  const std::string_view hosts =
      "127.0.0.1 localhost\n"
      "192.0.2.1 api.example api # first\n"
      "::1 API.example\n"
      "2001:db8::1 api.example\n"
      "::ffff:192.0.2.9 api.example\n"
      "#192.0.2.2 api.example\n"
      "192.0.2.3#api.example\n"
      "not-an-address api.example\n"
      "\t192.0.2.4\tlast.example  \r\n"
      "192.0.2.5";
  EXPECT_EQ(hostsAddresses(hosts, "api.example", false), (Names{"192.0.2.1"}));
  EXPECT_EQ(hostsAddresses(hosts, "api.example", true),
            (Names{"192.0.2.1", "127.0.0.1", "192.0.2.9"}));
  EXPECT_EQ(hostsAddresses(hosts, "API", true), (Names{"192.0.2.1"}));
  EXPECT_EQ(hostsAddresses(hosts, "last.example", true), (Names{"192.0.2.4"}));
  EXPECT_EQ(hostsAddresses(hosts, "nothere", true), Names{});
  EXPECT_EQ(hostsAddresses(hosts, "192.0.2.5", true), Names{});
  EXPECT_EQ(hostAlias("proxy proxy.corp.example\n", "PROXY"), "proxy.corp.example");
}

// Fed line by line, the search stops at the first match unless every line counts.
TEST(ResolverFiles, HostsSearchStopsAtTheFirstMatchUnlessMulti) {
  HostsSearch first("a.example", false);
  EXPECT_TRUE(first.line("192.0.2.1 b.example"));
  EXPECT_FALSE(first.line("192.0.2.2 a.example"));
  EXPECT_EQ(first.addresses(), (Names{"192.0.2.2"}));
  HostsSearch every("a.example", true);
  EXPECT_TRUE(every.line("192.0.2.2 a.example"));
  EXPECT_TRUE(every.line("192.0.2.3 x a.example"));
  EXPECT_EQ(every.addresses(), (Names{"192.0.2.2", "192.0.2.3"}));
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
