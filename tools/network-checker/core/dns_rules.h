// The system resolver's rules for one lookup, as the C library applies them: how long each try
// waits, and which names the search list makes of the one asked for.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nc {

// The wait for one try of server `server` (0-based) of `servers`, with resolv.conf's
// "timeout:" of `timeoutSec`: the whole time-out for the first server, its share of the
// time-out doubled per position for the others, never less than one second. A time-out of 0
// counts as one second. The same on every round: nothing doubles from one round to the next.
std::chrono::milliseconds perTryTimeout(int timeoutSec, std::size_t server, std::size_t servers);

// How long a lookup that no server answers takes: `attempts` rounds through every server.
std::chrono::milliseconds silentLookupTime(int timeoutSec, int attempts, std::size_t servers);

// The names asked for, in order, for `name` with "ndots:" of `ndots` and the search list
// `search`: a name ending in a dot only as it is; one with at least `ndots` dots as it is
// first, then with each search domain; any other with each search domain first and as it is
// last. The final dot of an absolute name is dropped.
std::vector<std::string> searchNames(std::string_view name, int ndots,
                                     const std::vector<std::string>& search);

// One character-string of a TXT answer, in answer order; `recordStart` marks the first string
// of each record. Strings may hold any byte, NUL included.
struct TxtString {
  bool recordStart;
  std::string_view bytes;
};

// The answers of a TXT lookup: the strings of each record joined with nothing between them,
// one answer per record, in order. Strings before the first record start belong to the first
// answer.
std::vector<std::string> joinTxtStrings(const std::vector<TxtString>& strings);

// The search list as the C library reads it (res_init.c): LOCALDOMAIN when set, up to its first
// newline: its first word starts at its first byte, so an empty value, or one that starts with a
// blank, lists the root (an empty domain) first, and every further blank-separated word follows;
// otherwise the last "domain" or "search" line of resolv.conf (text `resolvConf`), and when
// neither gives one, the domain part of the host name `hostname`. The C library keeps no limit on
// its length.
std::vector<std::string> searchList(std::string_view resolvConf,
                                    const std::optional<std::string_view>& localDomain,
                                    std::string_view hostname);

// How one source of the "hosts:" line of nsswitch.conf ended, and what the line says to do then.
enum class NssStatus { kSuccess, kNotFound, kUnavail, kTryAgain };
struct NssSource {
  std::string name;                                         // "files", "dns", "resolve", ...
  std::array<bool, 4> returnOn{true, false, false, false};  // by NssStatus: return (or continue)
  bool returns(NssStatus s) const { return returnOn[static_cast<std::size_t>(s)]; }
};

// The sources of the "hosts:" line of nsswitch.conf with their "[STATUS=ACTION]" criteria, as
// the C library reads the file (nss_database.c, nss_action_parse.c): a line names its database
// up to a blank or a colon, the last line of a database wins, and without a file or a "hosts"
// line the default is "files dns". Nothing is a comment but a line whose first word is no
// database's name: a "#" after the sources is one more source (which no system has). nullopt
// when a line of any database the C library knows cannot be parsed ("[NOTFOUND=return" without
// its "]"): the C library then loads none of the file and fails every lookup with a system error.
std::optional<std::vector<NssSource>> hostsSources(
    const std::optional<std::string_view>& nsswitchConf);

// Whether the hosts file gives every line that names a host ("multi on" in host.conf, the file
// RESOLV_HOST_CONF names when set) or the first line only, as the C library reads it
// (res_hconf.c): the last "multi" line of the file wins, then the RESOLV_MULTI environment
// variable when it starts with "on" or "off" (any other value leaves the file's setting).
bool hostsMulti(const std::optional<std::string_view>& hostConf,
                const std::optional<std::string_view>& resolvMulti);

// The files source's search of the hosts file for the IPv4 addresses of one name, fed one line
// at a time so that a file of any size is searched in bounded memory: names compare without
// regard to case; "::1" counts as 127.0.0.1 and "::ffff:a.b.c.d" as a.b.c.d, as the C library's
// files source reads them for IPv4; every other IPv6 line is skipped. The first line that names
// it only, unless `multi`.
class HostsSearch {
 public:
  HostsSearch(std::string_view name, bool multi) : name_(name), multi_(multi) {}
  // Reads one line (without its line end); false once the search is over.
  bool line(std::string_view text);
  const std::vector<std::string>& addresses() const { return found_; }

 private:
  std::string name_;
  bool multi_;
  std::vector<std::string> found_;
};

// HostsSearch over a whole text.
std::vector<std::string> hostsAddresses(std::string_view hosts, std::string_view name, bool multi);

// The name that a HOSTALIASES file (text `aliases`) gives the dotless name `name`, if any.
std::optional<std::string> hostAlias(std::string_view aliases, std::string_view name);

// The dotted-decimal form of `name` when it is an IPv4 address in any form the C library's
// inet_aton takes ("127.1", "0x7f.1", "2130706433"), with nothing after it.
std::optional<std::string> numericIPv4(std::string_view name);

// How the C library's query for one name of the search list ended (h_errno and errno after
// res_query), which decides whether the search goes on.
enum class QueryEnd {
  kAnswer,        // records in the answer section
  kHostNotFound,  // NXDOMAIN
  kNoData,        // NOERROR without records
  kTryAgain,      // no answer: every server silent or failed; or SERVFAIL over TCP
  kNoRecovery,    // FORMERR, NOTIMP, REFUSED over TCP, a name that cannot be queried
};
struct QueryResult {
  QueryEnd end = QueryEnd::kTryAgain;
  bool servfail = false;    // the last reply received for it said SERVFAIL
  bool sendFailed = false;  // no server gave an answer (errno ETIMEDOUT or ECONNREFUSED)
  bool noServer = false;    // no server could be reached at all (errno ECONNREFUSED)
};

struct SearchOptions {
  int ndots = 1;
  bool noTldQuery = false;  // "options no-tld-query"
};

// The C library's search (res_query.c, __res_context_search): a name with at least `ndots`
// dots, or a final dot, is asked as it is first; then each search domain, where NXDOMAIN, no
// data and SERVFAIL go on down the list and anything else ends it; then the name as it is, when
// not asked yet. A query that reached no server at all ends the search at once.
// `query` asks for one name; returns the index (into the names asked, in order) whose result
// stands for the search: the answer; or the as-is name asked first; or the first that had no
// data; or the first SERVFAIL; or the last.
struct SearchEnd {
  std::vector<std::string> asked;
  std::vector<QueryResult> results;
  std::size_t decisive = 0;
  bool answered() const { return !results.empty() && results[decisive].end == QueryEnd::kAnswer; }
};
SearchEnd searchWalk(std::string_view name, const std::vector<std::string>& search,
                     const SearchOptions& options,
                     const std::function<QueryResult(const std::string&)>& query);

}  // namespace nc
