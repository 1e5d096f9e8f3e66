// The C library resolver's rules: per-try time-outs, the search walk, the configuration
// files it reads (resolv.conf's search list, nsswitch.conf, host.conf, the hosts file) and TXT
// joining.

#include "core/dns_rules.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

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

std::vector<std::string> joinTxtStrings(const std::vector<TxtString>& strings) {
  std::vector<std::string> answers;
  for (const auto& s : strings) {
    if (s.recordStart || answers.empty()) answers.emplace_back();
    answers.back().append(s.bytes);
  }
  return answers;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The lines of a configuration file, without their line ends.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The words of `text` split at blanks and tabs (and, where `anySpace`, every white space).
std::vector<std::string> words(std::string_view text, bool anySpace = false) {
  std::vector<std::string> out;
  std::string cur;
  for (const char c : text) {
    if (isBlank(c) || (anySpace && std::isspace(static_cast<unsigned char>(c)) != 0)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// resolv.conf's keyword match: the keyword at the start of the line, then a blank or a tab.
bool keyword(std::string_view line, std::string_view word) {
  return line.substr(0, word.size()) == word && line.size() > word.size() &&
         isBlank(line[word.size()]);
}

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::vector<std::string> searchList(std::string_view resolvConf,
                                    const std::optional<std::string_view>& localDomain,
                                    std::string_view hostname) {
  std::vector<std::string> list;
  bool fromEnv = false;
  if (localDomain) {
    // res_init.c: the first name starts at the value's first byte, even when that is a blank
    // (an empty name: the root); every later run of non-blanks is one more name.
    fromEnv = true;
    const auto value = localDomain->substr(0, localDomain->find('\n'));
    std::size_t end = 0;
    while (end < value.size() && !isBlank(value[end])) ++end;
    list.emplace_back(value.substr(0, end));
    for (auto& w : words(value.substr(end))) list.push_back(std::move(w));
  }
  if (!fromEnv) {
    for (const auto line : lines(resolvConf)) {
      if (keyword(line, "domain")) {
        // The first word only, as the C library takes it.
        auto w = words(line.substr(6));
        if (!w.empty()) list = {w.front()};
      } else if (keyword(line, "search")) {
        auto w = words(line.substr(6));
        if (!w.empty()) list = std::move(w);
      }
    }
  }
  if (list.empty()) {
    const auto dot = hostname.find('.');
    if (dot != std::string_view::npos && dot + 1 < hostname.size()) {
      list.emplace_back(hostname.substr(dot + 1));
    }
  }
  return list;
}

namespace {

bool isCSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The databases the C library's nsswitch.conf knows (nss/databases.def): a line naming any other
// is not read at all, a line naming one of these must parse.
constexpr std::array<std::string_view, 17> kNssDatabases = {
    "aliases",    "ethers",   "group",    "group_compat", "gshadow",       "hosts",
    "initgroups", "netgroup", "networks", "passwd",       "passwd_compat", "protocols",
    "publickey",  "rpc",      "services", "shadow",       "shadow_compat"};

// One service line (nss_action_parse.c): "( SOURCE ( "[" ( "!"? STATUS "=" ACTION )+ "]" )? )*".
// nullopt where the C library's parser fails.
std::optional<std::vector<NssSource>> parseServices(std::string_view spec) {
  std::vector<NssSource> out;
  std::size_t i = 0;
  const auto at = [&] { return i < spec.size() ? spec[i] : '\0'; };
  const auto skipWs = [&] {
    while (i < spec.size() && isCSpace(spec[i])) ++i;
  };
  // A status or action word: up to a blank, "=" or "]".
  const auto word = [&] {
    const std::size_t from = i;
    while (i < spec.size() && !isCSpace(spec[i]) && spec[i] != '=' && spec[i] != ']') ++i;
    return spec.substr(from, i - from);
  };
  for (;;) {
    skipWs();
    if (i >= spec.size()) return out;
    const std::size_t from = i;
    while (i < spec.size() && !isCSpace(spec[i]) && spec[i] != '[') ++i;
    // A "[" where a source's name should be ends the line's sources, without an error.
    if (i == from) return out;
    NssSource src;
    src.name = std::string(spec.substr(from, i - from));
    skipWs();
    if (at() == '[') {
      ++i;
      skipWs();
      do {
        const bool negate = at() == '!';
        if (negate) ++i;
        const auto status = word();
        std::size_t s = 0;
        if (iequal(status, "success")) {
          s = 0;
        } else if (iequal(status, "notfound")) {
          s = 1;
        } else if (iequal(status, "unavail")) {
          s = 2;
        } else if (iequal(status, "tryagain")) {
          s = 3;
        } else {
          return std::nullopt;
        }
        skipWs();
        if (at() != '=') return std::nullopt;
        ++i;
        skipWs();
        const auto action = word();
        bool ret = false;
        if (iequal(action, "return")) {
          ret = true;
        } else if (!iequal(action, "continue") && !iequal(action, "merge")) {
          return std::nullopt;
        }
        if (negate) {
          const bool keep = src.returnOn[s];
          src.returnOn.fill(ret);
          src.returnOn[s] = keep;
        } else {
          src.returnOn[s] = ret;
        }
        skipWs();
      } while (at() != ']');
      ++i;
    }
    out.push_back(std::move(src));
  }
}

}  // namespace

std::optional<std::vector<NssSource>> hostsSources(
    const std::optional<std::string_view>& nsswitchConf) {
  std::optional<std::vector<NssSource>> hosts;
  if (nsswitchConf) {
    std::string_view text = *nsswitchConf;
    while (!text.empty()) {
      // getline's line keeps its newline: "hosts" alone on a line is an empty "hosts" line,
      // where "hosts" at the very end of the file is skipped as a syntax error.
      const auto nl = text.find('\n');
      auto line = text.substr(0, nl == std::string_view::npos ? nl : nl + 1);
      text.remove_prefix(line.size());
      line = line.substr(0, line.find('\0'));  // the C library reads up to a NUL
      std::size_t i = 0;
      while (i < line.size() && isCSpace(line[i])) ++i;
      const std::size_t from = i;
      while (i < line.size() && !isCSpace(line[i]) && line[i] != ':') ++i;
      if (i >= line.size() || i == from) continue;
      const auto db = line.substr(from, i - from);
      while (i < line.size() && (isCSpace(line[i]) || line[i] == ':')) ++i;
      if (std::find(kNssDatabases.begin(), kNssDatabases.end(), db) == kNssDatabases.end()) {
        continue;
      }
      auto parsed = parseServices(line.substr(i));
      if (!parsed) return std::nullopt;
      if (db == "hosts") hosts = std::move(*parsed);
    }
  }
  if (!hosts) hosts = parseServices("files dns");
  return hosts;
}

bool hostsMulti(const std::optional<std::string_view>& hostConf,
                const std::optional<std::string_view>& resolvMulti) {
  // res_hconf.c's arg_bool: "on" or "off" at the very start, in any case; anything else leaves
  // the setting as it was.
  const auto setFrom = [](std::string_view v, bool& multi) {
    if (v.size() >= 2 && ::strncasecmp(v.data(), "on", 2) == 0) {
      multi = true;
    } else if (v.size() >= 3 && ::strncasecmp(v.data(), "off", 3) == 0) {
      multi = false;
    }
  };
  bool multi = false;
  if (hostConf) {
    std::string_view text = *hostConf;
    while (!text.empty()) {
      // fgets into 256 bytes: a longer line is read as several.
      auto piece = text.substr(0, std::min<std::size_t>(text.find('\n') + 1, 255));
      text.remove_prefix(piece.size());
      piece = piece.substr(0, piece.find('\0'));
      if (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
      std::size_t i = 0;
      while (i < piece.size() && isCSpace(piece[i])) ++i;
      const std::size_t from = i;
      while (i < piece.size() && !isCSpace(piece[i]) && piece[i] != '#' && piece[i] != ',') ++i;
      if (!iequal(piece.substr(from, i - from), "multi")) continue;
      while (i < piece.size() && isCSpace(piece[i])) ++i;
      setFrom(piece.substr(i), multi);
    }
  }
  if (resolvMulti) setFrom(*resolvMulti, multi);
  return multi;
}

namespace {

// isspace in the C locale, as a table: the hosts file's search looks at every byte of files of
// several megabytes, in builds without optimisation too.
constexpr std::array<bool, 256> kSpace = [] {
  std::array<bool, 256> t{};
  for (const unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = true;
  return t;
}();

}  // namespace

bool HostsSearch::line(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  if (const void* hash = std::memchr(p, '#', text.size()); hash != nullptr) {
    end = static_cast<const char*>(hash);
  }
  while (p < end && kSpace[static_cast<unsigned char>(*p)]) ++p;
  const char* addrFrom = p;
  while (p < end && !kSpace[static_cast<unsigned char>(*p)]) ++p;
  const std::string_view addr(addrFrom, static_cast<std::size_t>(p - addrFrom));
  const std::size_t n = name_.size();
  bool named = false;
  while (p < end && !named) {
    while (p < end && kSpace[static_cast<unsigned char>(*p)]) ++p;
    const char* from = p;
    while (p < end && !kSpace[static_cast<unsigned char>(*p)]) ++p;
    named = static_cast<std::size_t>(p - from) == n && n > 0 &&
            ::strncasecmp(from, name_.data(), n) == 0;
  }
  if (!named || addr.empty() || addr.size() >= INET6_ADDRSTRLEN + 16) return true;
  const std::string addrText(addr);
  in_addr a4{};
  in6_addr a6{};
  if (::inet_pton(AF_INET, addrText.c_str(), &a4) != 1) {
    if (::inet_pton(AF_INET6, addrText.c_str(), &a6) != 1) return true;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
      std::copy_n(a6.s6_addr + 12, 4, reinterpret_cast<unsigned char*>(&a4));
    } else if (IN6_IS_ADDR_LOOPBACK(&a6)) {
      a4.s_addr = htonl(INADDR_LOOPBACK);
    } else {
      return true;
    }
  }
  char out[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a4, out, sizeof out);
  found_.emplace_back(out);
  return multi_;
}

std::vector<std::string> hostsAddresses(std::string_view hosts, std::string_view name, bool multi) {
  HostsSearch search(name, multi);
  for (const auto line : lines(hosts)) {
    if (!search.line(line)) break;
  }
  return search.addresses();
}

std::optional<std::string> hostAlias(std::string_view aliases, std::string_view name) {
  for (const auto line : lines(aliases)) {
    const auto w = words(line, true);
    if (w.size() >= 2 && iequal(w[0], name)) return w[1];
  }
  return std::nullopt;
}

std::optional<std::string> numericIPv4(std::string_view name) {
  if (name.empty() || name.size() > 64) return std::nullopt;
  // inet_aton stops at white space; the C library's lookups take the address only when
  // nothing follows it.
  if (!std::all_of(name.begin(), name.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '.' || c == 'x' ||
               c == 'X';
      })) {
    return std::nullopt;
  }
  const std::string text(name);
  in_addr a{};
  if (::inet_aton(text.c_str(), &a) == 0) return std::nullopt;
  char out[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, out, sizeof out);
  return std::string(out);
}

SearchEnd searchWalk(std::string_view name, const std::vector<std::string>& search,
                     const SearchOptions& options,
                     const std::function<QueryResult(const std::string&)>& query) {
  SearchEnd end;
  const auto ask = [&](std::string full) {
    end.results.push_back(query(full));
    end.asked.push_back(std::move(full));
    return end.results.back();
  };
  const auto finish = [&](std::size_t i) {
    end.decisive = i;
    return end;
  };
  if (name.empty()) return end;
  const auto dots = static_cast<int>(std::count(name.begin(), name.end(), '.'));
  const bool trailingDot = name.back() == '.';
  std::optional<std::size_t> asIsFirst;
  if (dots >= options.ndots || trailingDot) {
    const auto r = ask(std::string(name));
    if (r.end == QueryEnd::kAnswer || trailingDot) return finish(0);
    asIsFirst = 0;
  }
  bool searched = false;
  bool rootListed = false;
  std::optional<std::size_t> firstNoData;
  std::optional<std::size_t> firstServfail;
  // A dotless name is searched with RES_DEFNAMES, one with dots with RES_DNSRCH: both on.
  for (const auto& domain : search) {
    searched = true;
    std::string_view d = domain;
    if (!d.empty() && d.front() == '.') d.remove_prefix(1);
    if (d.empty()) rootListed = true;
    const auto r = ask(std::string(name) + "." + std::string(d));
    const std::size_t i = end.results.size() - 1;
    if (r.end == QueryEnd::kAnswer) return finish(i);
    if (r.noServer) return finish(i);
    if (r.end == QueryEnd::kNoData) {
      if (!firstNoData) firstNoData = i;
      continue;
    }
    if (r.end == QueryEnd::kHostNotFound) continue;
    if (r.end == QueryEnd::kTryAgain && r.servfail) {
      if (!firstServfail) firstServfail = i;
      continue;
    }
    break;
  }
  if ((dots > 0 || !searched || !options.noTldQuery) && !asIsFirst && !rootListed) {
    const auto r = ask(std::string(name));
    if (r.end == QueryEnd::kAnswer) return finish(end.results.size() - 1);
  }
  if (asIsFirst) return finish(*asIsFirst);
  if (firstNoData) return finish(*firstNoData);
  if (firstServfail) return finish(*firstServfail);
  return finish(end.results.size() - 1);
}

}  // namespace nc
