// DNS lookups with c-ares. Debian's c-ares 1.18 reads the servers, the search list and the
// hosts file itself but ignores "timeout:" and "attempts:" in resolv.conf, so the C library's
// resolver state supplies those two and every lookup ends when the system's resolver would
// have given up.

#include "platform/resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <resolv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "platform/dialer.h"
#include "platform/system.h"

namespace nc::platform {
namespace {

// The C library's defaults (RES_TIMEOUT seconds, RES_DFLRETRY attempts), for the case where
// its resolver state cannot be read at all.
constexpr int kDefaultTimeoutMs = 5000;
constexpr int kDefaultTries = 2;

constexpr std::string_view kTimeoutCause = "i/o timeout";

struct ChannelDeleter {
  void operator()(ares_channeldata* ch) const { ares_destroy(ch); }
};
using Channel = std::unique_ptr<ares_channeldata, ChannelDeleter>;

struct AresData {
  void operator()(void* data) const { ares_free_data(data); }
};

Status libraryReady() {
  static const int status = ares_library_init(ARES_LIB_INIT_ALL);
  if (status != ARES_SUCCESS)
    return fail(fmt::format("starting c-ares: {}", ares_strerror(status)));
  return {};
}

// "timeout:" and "attempts:" as the C library reads them (resolv.conf and RES_OPTIONS).
std::pair<int, int> systemTimeoutAndTries() {
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return {kDefaultTimeoutMs, kDefaultTries};
  const int timeoutMs = state.retrans > 0 ? state.retrans * 1000 : kDefaultTimeoutMs;
  const int tries = state.retry > 0 ? state.retry : kDefaultTries;
  res_nclose(&state);
  return {timeoutMs, tries};
}

// SERVFAIL and REFUSED would otherwise be turned into "connection refused" once every server
// has been tried; with NOCHECKRESP the answer's own code reaches us.
Expected<Channel> newChannel(int timeoutMs, int tries, const std::vector<std::string>* servers) {
  if (auto ready = libraryReady(); !ready) return std::unexpected(ready.error());
  ares_options opts{};
  int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
  opts.flags = ARES_FLAG_NOCHECKRESP;
  opts.timeout = timeoutMs;
  opts.tries = tries;
  char dnsOnly[] = "b";
  if (servers != nullptr) {
    mask |= ARES_OPT_LOOKUPS | ARES_OPT_DOMAINS;
    opts.lookups = dnsOnly;
    opts.domains = nullptr;
    opts.ndomains = 0;
  }
  ares_channel raw = nullptr;
  if (const int st = ares_init_options(&raw, &opts, mask); st != ARES_SUCCESS) {
    return fail(fmt::format("starting the resolver: {}", ares_strerror(st)));
  }
  Channel ch(raw);
  if (servers != nullptr) {
    std::string csv;
    for (const auto& s : *servers) csv += (csv.empty() ? "" : ",") + s;
    if (const int st = ares_set_servers_ports_csv(ch.get(), csv.c_str()); st != ARES_SUCCESS) {
      return fail(fmt::format("setting resolver servers {}: {}", csv, ares_strerror(st)));
    }
  }
  return ch;
}

// The first configured server as "address:port". c-ares does not say which server answered,
// so the first one stands for the set.
std::optional<std::string> firstServer(ares_channel ch) {
  ares_addr_port_node* list = nullptr;
  if (ares_get_servers_ports(ch, &list) != ARES_SUCCESS || list == nullptr) return std::nullopt;
  std::unique_ptr<void, AresData> owner(list);
  std::array<char, INET6_ADDRSTRLEN> buf{};
  const int port = list->udp_port != 0 ? list->udp_port : 53;
  if (list->family == AF_INET) {
    ::inet_ntop(AF_INET, &list->addr.addr4, buf.data(), buf.size());
    return fmt::format("{}:{}", buf.data(), port);
  }
  ::inet_ntop(AF_INET6, &list->addr.addr6, buf.data(), buf.size());
  return fmt::format("[{}]:{}", buf.data(), port);
}

std::string causeText(int status, std::string_view recordType) {
  switch (status) {
    case ARES_ENOTFOUND:
      return "no such host";
    case ARES_ENODATA:
      return fmt::format("no {} record", recordType);
    case ARES_ESERVFAIL:
      return "server failure (servfail)";
    case ARES_EREFUSED:
      return "query refused by the server";
    case ARES_ETIMEOUT:
    case ARES_ECANCELLED:  // only ever the caller's deadline
      return std::string(kTimeoutCause);
    case ARES_ECONNREFUSED:
      return "connection refused";
    case ARES_EFORMERR:
      return "server rejected the query as malformed";
    case ARES_ENOTIMP:
      return "server does not implement the query";
    case ARES_EBADRESP:
      return "malformed answer";
    case ARES_EBADNAME:
      return "invalid name";
    default:
      return lowerCase(ares_strerror(status));
  }
}

Error lookupError(ares_channel ch, std::string_view name, int status, std::string_view recordType) {
  std::string where = fmt::format("lookup {}", name);
  if (status != ARES_EBADNAME) {
    if (auto server = firstServer(ch)) where += " on " + *server;
  }
  return Error(std::move(where), Error(causeText(status, recordType)));
}

constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

// Drives the channel until `done` is set. Every wait is bounded by ares_timeout, so the
// lookup ends when c-ares' own time-outs and tries, set from the system's, run out, or at
// `deadlineNs` on the monotonic clock, whichever comes first; a lookup cut off by the deadline
// ends with ARES_ECANCELLED.
void run(ares_channel ch, const bool& done, std::int64_t deadlineNs = kNoDeadline) {
  // c-ares writes DNS over TCP with writev(), which raises SIGPIPE on a reset connection.
  SigpipeGuard noSigpipe;
  while (!done) {
    std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> socks{};
    const int bits = ares_getsock(ch, socks.data(), ARES_GETSOCK_MAXNUM);
    std::array<pollfd, ARES_GETSOCK_MAXNUM> fds{};
    nfds_t n = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events != 0) fds[n++] = pollfd{socks[i], events, 0};
    }
    timeval tv{};
    const timeval* left = ares_timeout(ch, nullptr, &tv);
    if (n == 0 && left == nullptr) return;  // nothing pending: the callback has run
    int ms =
        left == nullptr ? -1 : static_cast<int>(left->tv_sec * 1000 + (left->tv_usec + 999) / 1000);
    if (deadlineNs != kNoDeadline) {
      const std::int64_t leftNs = deadlineNs - monotonicNs();
      if (leftNs <= 0) {
        ares_cancel(ch);  // runs the pending callbacks, which set `done`
        continue;
      }
      const auto capMs = static_cast<int>(
          std::min<std::int64_t>((leftNs + 999'999) / 1'000'000, std::int64_t{1} << 30));
      ms = ms < 0 ? capMs : std::min(ms, capMs);
    }
    const int ready = ::poll(fds.data(), n, ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (nfds_t i = 0; i < n; ++i) {
      const short ev = fds[i].revents;
      if (ev == 0) continue;
      const bool readable = (ev & (POLLIN | POLLERR | POLLHUP)) != 0;
      const bool writable = (ev & (POLLOUT | POLLERR | POLLHUP)) != 0;
      ares_process_fd(ch, readable ? fds[i].fd : ARES_SOCKET_BAD,
                      writable ? fds[i].fd : ARES_SOCKET_BAD);
    }
  }
}

struct Lookup {
  bool done = false;
  int status = ARES_ETIMEOUT;
  std::vector<std::string> answers;
};

struct AddrinfoFree {
  void operator()(ares_addrinfo* p) const { ares_freeaddrinfo(p); }
};

Expected<std::vector<std::string>> lookupA(ares_channel ch, std::string_view host,
                                           std::int64_t deadlineNs = kNoDeadline) {
  Lookup result;
  const std::string name(host);
  // ares_getaddrinfo rather than ares_gethostbyname: the latter sorts the addresses by the
  // destination-selection rules (an address without a route goes last), and the report lists
  // and probes them in the order the answer gave them. The hosts file and the search list
  // apply as with the system's resolver.
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = ARES_AI_NOSORT;
  ares_getaddrinfo(
      ch, name.c_str(), nullptr, &hints,
      [](void* arg, int status, int, ares_addrinfo* info) {
        const std::unique_ptr<ares_addrinfo, AddrinfoFree> owner(info);
        auto& r = *static_cast<Lookup*>(arg);
        r.done = true;
        r.status = status;
        if (status != ARES_SUCCESS || info == nullptr) return;
        for (const ares_addrinfo_node* n = info->nodes; n != nullptr; n = n->ai_next) {
          if (n->ai_family != AF_INET || n->ai_addr == nullptr) continue;
          std::array<char, INET_ADDRSTRLEN> buf{};
          const auto* in = reinterpret_cast<const sockaddr_in*>(n->ai_addr);
          ::inet_ntop(AF_INET, &in->sin_addr, buf.data(), buf.size());
          r.answers.emplace_back(buf.data());
        }
      },
      &result);
  run(ch, result.done, deadlineNs);
  if (result.status == ARES_SUCCESS && result.answers.empty()) result.status = ARES_ENODATA;
  if (result.status != ARES_SUCCESS)
    return std::unexpected(lookupError(ch, host, result.status, "A"));
  return std::move(result.answers);
}

Expected<std::vector<std::string>> lookupTXT(ares_channel ch, std::string_view name) {
  Lookup result;
  const std::string qname(name);
  // ares_search applies the search list as the system resolver does; a truncated UDP answer
  // is asked again over TCP by c-ares itself. A DNS message is at most 64 KiB, which bounds
  // what is kept here.
  ares_search(
      ch, qname.c_str(), ns_c_in, ns_t_txt,
      [](void* arg, int status, int, unsigned char* abuf, int alen) {
        auto& r = *static_cast<Lookup*>(arg);
        r.done = true;
        r.status = status;
        if (status != ARES_SUCCESS) return;
        ares_txt_ext* txt = nullptr;
        r.status = ares_parse_txt_reply_ext(abuf, alen, &txt);
        std::unique_ptr<void, AresData> owner(txt);
        for (const ares_txt_ext* t = txt; t != nullptr; t = t->next) {
          if (t->record_start != 0 || r.answers.empty()) r.answers.emplace_back();
          // Strings may hold NUL bytes: the length counts, not the terminator.
          r.answers.back().append(reinterpret_cast<const char*>(t->txt), t->length);
        }
      },
      &result);
  run(ch, result.done);
  // An answer holding only a CNAME parses as success with no TXT record in it.
  if (result.status == ARES_SUCCESS && result.answers.empty()) result.status = ARES_ENODATA;
  if (result.status != ARES_SUCCESS) {
    return std::unexpected(lookupError(ch, name, result.status, "TXT"));
  }
  return std::move(result.answers);
}

Expected<Channel> systemChannel() {
  const auto [timeoutMs, tries] = systemTimeoutAndTries();
  return newChannel(timeoutMs, tries, nullptr);
}

}  // namespace

Expected<std::vector<std::string>> lookupIPv4Addrs(std::string_view host) {
  auto ch = systemChannel();
  if (!ch) return std::unexpected(Error(fmt::format("lookup {}", host), ch.error()));
  return lookupA(ch->get(), host);
}

Expected<std::vector<std::string>> lookupIPv4AddrsWithin(std::string_view host,
                                                         std::chrono::milliseconds budget) {
  const std::int64_t deadlineNs = monotonicNs() + std::chrono::nanoseconds(budget).count();
  auto ch = systemChannel();
  if (!ch) return std::unexpected(Error(fmt::format("lookup {}", host), ch.error()));
  return lookupA(ch->get(), host, deadlineNs);
}

bool isLookupTimeout(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->message() == kTimeoutCause) return true;
  }
  return false;
}

Expected<std::vector<std::string>> lookupTxt(std::string_view name) {
  auto ch = systemChannel();
  if (!ch) return std::unexpected(Error(fmt::format("lookup {}", name), ch.error()));
  return lookupTXT(ch->get(), name);
}

Expected<std::vector<std::string>> lookupIPv4Addrs(std::string_view host,
                                                   const ResolverSettings& settings) {
  auto ch = newChannel(settings.timeoutMs, settings.tries, &settings.servers);
  if (!ch) return std::unexpected(Error(fmt::format("lookup {}", host), ch.error()));
  return lookupA(ch->get(), host);
}

Expected<std::vector<std::string>> lookupTxt(std::string_view name,
                                             const ResolverSettings& settings) {
  auto ch = newChannel(settings.timeoutMs, settings.tries, &settings.servers);
  if (!ch) return std::unexpected(Error(fmt::format("lookup {}", name), ch.error()));
  return lookupTXT(ch->get(), name);
}

}  // namespace nc::platform
