// DNS lookups as the C library's resolver makes them, with c-ares for the wire. c-ares 1.18
// reads the servers and the hosts-file order itself, but ignores "timeout:" and "attempts:",
// doubles its time-out every round and ends a lookup on the first server's SERVFAIL. So c-ares
// only carries single exchanges here (one query to one server, bounded by our deadline), and
// the rounds through the servers, their time-outs and the search list follow the C library's
// rules, read from its own resolver state.

#include "platform/resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "core/dns_rules.h"
#include "platform/deadline.h"
#include "platform/os_error.h"
#include "platform/system.h"

namespace nc::platform {
namespace {

// The C library asks at most this many servers (MAXNS); later "nameserver" lines are ignored.
constexpr std::size_t kMaxServers = MAXNS;

// c-ares' own time-out is never the one that ends a try: each try has its deadline here.
constexpr int kAresTimeoutMs = 24 * 3600 * 1000;

constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

struct ChannelDeleter {
  void operator()(ares_channeldata* ch) const { ares_destroy(ch); }
};
using Channel = std::unique_ptr<ares_channeldata, ChannelDeleter>;

struct AresData {
  void operator()(void* data) const { ares_free_data(data); }
};
struct HostentFree {
  void operator()(hostent* h) const { ares_free_hostent(h); }
};

Status libraryReady() {
  static const int status = ares_library_init(ARES_LIB_INIT_ALL);
  if (status != ARES_SUCCESS)
    return fail(fmt::format("starting c-ares: {}", ares_strerror(status)));
  return {};
}

struct Server {
  ares_addr_port_node node{};
  std::string text;  // "address:port", "[v6]:port"
};

// Everything one lookup follows.
struct Config {
  std::vector<Server> servers;
  int timeoutSec = RES_TIMEOUT;
  int attempts = RES_DFLRETRY;
  int ndots = 1;
  std::vector<std::string> search;
  std::string lookups = "b";  // 'f': the hosts file, 'b': DNS, in the order to try them
};

std::string serverText(const ares_addr_port_node& n) {
  std::array<char, INET6_ADDRSTRLEN> buf{};
  const int port = n.udp_port != 0 ? n.udp_port : NAMESERVER_PORT;
  if (n.family == AF_INET) {
    ::inet_ntop(AF_INET, &n.addr.addr4, buf.data(), buf.size());
    return fmt::format("{}:{}", buf.data(), port);
  }
  ::inet_ntop(AF_INET6, &n.addr.addr6, buf.data(), buf.size());
  return fmt::format("[{}]:{}", buf.data(), port);
}

// Error numbers seen on the channel's sockets: c-ares reports every socket failure towards a
// server as "connection refused", which would hide an unreachable network.
struct SocketErrors {
  int last = 0;
  void note(int err) {
    if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR && err != EINPROGRESS) last = err;
  }
};

ares_socket_t openSocket(int domain, int type, int protocol, void*) {
  // Sockets made here are not configured by c-ares: non-blocking and close-on-exec are ours.
  return ::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}
int closeSocket(ares_socket_t fd, void*) { return ::close(fd); }
int connectSocket(ares_socket_t fd, const sockaddr* addr, ares_socklen_t len, void* user) {
  const int r = ::connect(fd, addr, len);
  if (r != 0) static_cast<SocketErrors*>(user)->note(errno);
  return r;
}
ares_ssize_t receiveFrom(ares_socket_t fd, void* buf, size_t len, int flags, sockaddr* from,
                         ares_socklen_t* fromLen, void* user) {
  const ssize_t r = ::recvfrom(fd, buf, len, flags, from, fromLen);
  if (r < 0) static_cast<SocketErrors*>(user)->note(errno);
  return r;
}
ares_ssize_t sendVector(ares_socket_t fd, const iovec* vec, int count, void* user) {
  const ssize_t r = ::writev(fd, vec, count);
  if (r < 0) static_cast<SocketErrors*>(user)->note(errno);
  return r;
}
constexpr ares_socket_functions kSocketFunctions{openSocket, closeSocket, connectSocket,
                                                 receiveFrom, sendVector};

// A channel for single exchanges: one try, no doubling, the answer's code passed through
// (SERVFAIL and REFUSED would otherwise come back as "connection refused").
Expected<Channel> newChannel(bool readSystem) {
  if (auto ready = libraryReady(); !ready) return std::unexpected(ready.error());
  ares_options opts{};
  int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
  opts.flags = ARES_FLAG_NOCHECKRESP;
  opts.timeout = kAresTimeoutMs;
  opts.tries = 1;
  char dnsOnly[] = "b";
  if (!readSystem) {
    mask |= ARES_OPT_LOOKUPS | ARES_OPT_DOMAINS;
    opts.lookups = dnsOnly;
    opts.domains = nullptr;
    opts.ndomains = 0;
  }
  ares_channel raw = nullptr;
  if (const int st = ares_init_options(&raw, &opts, mask); st != ARES_SUCCESS) {
    return fail(fmt::format("starting the resolver: {}", ares_strerror(st)));
  }
  return Channel(raw);
}

// The system's settings: "timeout:", "attempts:", "ndots:" and the search list as the C
// library reads them (resolv.conf, RES_OPTIONS, LOCALDOMAIN); the servers and the order of
// hosts file and DNS as c-ares reads them, which covers IPv6 servers and nsswitch.conf.
Expected<Config> systemConfig(ares_channel ch) {
  Config config;
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) == 0) {
    config.timeoutSec = state.retrans;
    config.attempts = state.retry;
    config.ndots = static_cast<int>(state.ndots);
    for (int i = 0; i < MAXDNSRCH && state.dnsrch[i] != nullptr; ++i) {
      config.search.emplace_back(state.dnsrch[i]);
    }
    res_nclose(&state);
  }
  ares_options saved{};
  int mask = 0;
  if (ares_save_options(ch, &saved, &mask) == ARES_SUCCESS) {
    if (saved.lookups != nullptr) config.lookups = saved.lookups;
    ares_destroy_options(&saved);
  }
  ares_addr_port_node* list = nullptr;
  if (ares_get_servers_ports(ch, &list) == ARES_SUCCESS && list != nullptr) {
    const std::unique_ptr<void, AresData> owner(list);
    for (const ares_addr_port_node* n = list; n != nullptr && config.servers.size() < kMaxServers;
         n = n->next) {
      Server s;
      s.node = *n;
      s.node.next = nullptr;
      s.text = serverText(s.node);
      config.servers.push_back(std::move(s));
    }
  }
  return config;
}

Expected<Config> settingsConfig(const ResolverSettings& settings) {
  Config config;
  config.timeoutSec = settings.timeoutSec;
  config.attempts = settings.attempts;
  for (const auto& text : settings.servers) {
    const auto colon = text.rfind(':');
    Server s;
    s.node.family = AF_INET;
    const std::string addr = text.substr(0, colon);
    if (colon == std::string::npos || ::inet_pton(AF_INET, addr.c_str(), &s.node.addr.addr4) != 1) {
      return fail(fmt::format("resolver server {}: not address:port", text));
    }
    s.node.udp_port = s.node.tcp_port = std::atoi(text.c_str() + colon + 1);
    s.text = text;
    config.servers.push_back(std::move(s));
  }
  return config;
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

// How one exchange, or a whole round of them, ended.
enum class Outcome {
  kAnswer,    // records of the type asked for
  kFinal,     // an answer that ends the name: no such name, no records, FORMERR
  kRejected,  // the server answered but cannot help (SERVFAIL, REFUSED, NOTIMP, malformed)
  kTimeout,   // no answer within the try's time
  kSocket,    // the query could not be sent or was refused at the socket
  kCut,       // the caller's deadline passed
};

struct Result {
  Outcome outcome = Outcome::kTimeout;
  int status = ARES_ETIMEOUT;
  int socketError = 0;
  std::string server;  // the server the outcome is about
  std::vector<std::string> answers;
};

// How much a failure says about the servers, for the one the error reports: silence means the
// network drops DNS, a server's refusal means it is broken, and a socket error is what is left.
int weight(Outcome o) {
  switch (o) {
    case Outcome::kTimeout:
      return 3;
    case Outcome::kRejected:
      return 2;
    case Outcome::kSocket:
      return 1;
    default:
      return 0;
  }
}

// Drives the channel until `done` is set or `deadlineNs` passes on the monotonic clock; a
// lookup cut off by the deadline ends with ARES_ECANCELLED.
void run(ares_channel ch, const bool& done, std::int64_t deadlineNs) {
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
    const std::int64_t leftNs = deadlineNs - monotonicNs();
    if (leftNs <= 0) {
      ares_cancel(ch);  // runs the pending callbacks, which set `done`
      continue;
    }
    const int capMs = pollMs(leftNs);
    ms = ms < 0 ? capMs : std::min(ms, capMs);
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

// The records of one answer: dotted-decimal addresses in the answer's order (CNAMEs followed)
// or TXT answers with the strings of a record joined. A DNS message is at most 64 KiB, which
// bounds what is kept here.
int parseAnswer(const unsigned char* abuf, int alen, int type, std::vector<std::string>& out) {
  if (type == ns_t_a) {
    hostent* raw = nullptr;
    const int st = ares_parse_a_reply(abuf, alen, &raw, nullptr, nullptr);
    const std::unique_ptr<hostent, HostentFree> owner(raw);
    if (st != ARES_SUCCESS) return st;
    for (char** a = raw->h_addr_list; a != nullptr && *a != nullptr; ++a) {
      std::array<char, INET_ADDRSTRLEN> buf{};
      ::inet_ntop(AF_INET, *a, buf.data(), buf.size());
      out.emplace_back(buf.data());
    }
    return ARES_SUCCESS;
  }
  ares_txt_ext* txt = nullptr;
  const int st = ares_parse_txt_reply_ext(abuf, alen, &txt);
  const std::unique_ptr<void, AresData> owner(txt);
  if (st != ARES_SUCCESS) return st;
  std::vector<TxtString> strings;
  for (const ares_txt_ext* t = txt; t != nullptr; t = t->next) {
    // Strings may hold NUL bytes: the length counts, not the terminator.
    strings.push_back(
        {t->record_start != 0, std::string_view(reinterpret_cast<const char*>(t->txt), t->length)});
  }
  out = joinTxtStrings(strings);
  return ARES_SUCCESS;
}

class Lookup {
 public:
  Lookup(ares_channel ch, Config config, std::int64_t deadlineNs)
      : ch_(ch), config_(std::move(config)), deadlineNs_(deadlineNs) {
    ares_set_socket_functions(ch_, &kSocketFunctions, &socketErrors_);
  }

  // The C library's search: every name the search list makes, until one has records. A
  // time-out or a server that cannot be reached ends the search; a name that does not exist,
  // has no records of the type, or that every server refused, moves on to the next name.
  Result search(std::string_view name, int type) {
    const auto names = searchNames(name, config_.ndots, config_.search);
    // A name with enough dots is asked as it is first (searchNames puts it there).
    const bool asIsFirst = !name.empty() && name.back() != '.' &&
                           std::count(name.begin(), name.end(), '.') >= config_.ndots;
    std::optional<Result> asIs;
    std::optional<Result> noData;
    std::optional<Result> rejected;
    Result last;
    for (std::size_t i = 0; i < names.size(); ++i) {
      Result r = send(names[i], type);
      if (r.outcome == Outcome::kAnswer) return r;
      if (i == 0 && asIsFirst) asIs = r;
      if (r.outcome == Outcome::kFinal && r.status == ARES_ENODATA && !noData) noData = r;
      const bool moveOn = (r.outcome == Outcome::kFinal &&
                           (r.status == ARES_ENOTFOUND || r.status == ARES_ENODATA)) ||
                          r.outcome == Outcome::kRejected;
      if (r.outcome == Outcome::kRejected && !rejected) rejected = r;
      last = std::move(r);
      if (!moveOn) return last;
    }
    if (asIs) return *asIs;
    if (noData) return *noData;
    if (rejected) return *rejected;
    return last;
  }

 private:
  // The C library's send loop for one name: `attempts` rounds, each asking every server in
  // order with its own time-out, until a server gives an answer that settles the name.
  Result send(const std::string& name, int type) {
    Result worst;
    worst.outcome = Outcome::kSocket;
    worst.socketError = ECONNREFUSED;
    bool any = false;
    const std::size_t n = config_.servers.size();
    for (int round = 0; round < config_.attempts; ++round) {
      for (std::size_t s = 0; s < n; ++s) {
        const std::int64_t tryNs =
            std::chrono::nanoseconds(perTryTimeout(config_.timeoutSec, s, n)).count();
        const std::int64_t now = monotonicNs();
        if (now >= deadlineNs_) return cut(config_.servers[s]);
        Result r = exchange(config_.servers[s], name, type, std::min(deadlineNs_, now + tryNs));
        if (r.outcome == Outcome::kAnswer || r.outcome == Outcome::kFinal ||
            r.outcome == Outcome::kCut) {
          return r;
        }
        if (!any || weight(r.outcome) >= weight(worst.outcome)) worst = std::move(r);
        any = true;
      }
    }
    return worst;
  }

  Result cut(const Server& server) const {
    Result r;
    r.outcome = Outcome::kCut;
    r.server = server.text;
    return r;
  }

  // One query to one server, until it answers or `deadlineNs` passes.
  Result exchange(const Server& server, const std::string& name, int type,
                  std::int64_t deadlineNs) {
    struct Pending {
      bool done = false;
      int status = ARES_ETIMEOUT;
      int type = 0;
      std::vector<std::string> answers;
    } pending;
    pending.type = type;
    Result r;
    r.server = server.text;
    ares_addr_port_node node = server.node;
    if (const int st = ares_set_servers_ports(ch_, &node); st != ARES_SUCCESS) {
      r.outcome = Outcome::kSocket;
      r.socketError = EINVAL;
      return r;
    }
    socketErrors_.last = 0;
    ares_query(
        ch_, name.c_str(), ns_c_in, type,
        [](void* arg, int status, int, unsigned char* abuf, int alen) {
          auto& p = *static_cast<Pending*>(arg);
          p.done = true;
          p.status = status;
          if (status != ARES_SUCCESS) return;
          p.status = parseAnswer(abuf, alen, p.type, p.answers);
          // An answer holding only a CNAME parses as success with no record in it.
          if (p.status == ARES_SUCCESS && p.answers.empty()) p.status = ARES_ENODATA;
        },
        &pending);
    run(ch_, pending.done, deadlineNs);
    r.status = pending.status;
    switch (pending.status) {
      case ARES_SUCCESS:
        r.outcome = Outcome::kAnswer;
        r.answers = std::move(pending.answers);
        break;
      case ARES_ENOTFOUND:
      case ARES_ENODATA:
      case ARES_EFORMERR:
      case ARES_EBADNAME:
        r.outcome = Outcome::kFinal;
        break;
      case ARES_ESERVFAIL:
      case ARES_EREFUSED:
      case ARES_ENOTIMP:
      case ARES_EBADRESP:
        r.outcome = Outcome::kRejected;
        break;
      case ARES_ECANCELLED:
      case ARES_ETIMEOUT:
        r.status = ARES_ETIMEOUT;
        r.outcome = monotonicNs() >= deadlineNs_ ? Outcome::kCut : Outcome::kTimeout;
        break;
      default:
        // c-ares says "connection refused" for any socket failure: the errno tells which.
        r.outcome = Outcome::kSocket;
        r.socketError = socketErrors_.last != 0 ? socketErrors_.last : ECONNREFUSED;
        break;
    }
    return r;
  }

  ares_channel ch_;
  Config config_;
  std::int64_t deadlineNs_;
  SocketErrors socketErrors_;
};

ErrorKind kindOf(int status) {
  switch (status) {
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
      return ErrorKind::kNotFound;
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
    case ARES_ENOTIMP:
    case ARES_EBADRESP:
      return ErrorKind::kServerFailure;
    default:
      return ErrorKind::kOther;
  }
}

Error lookupError(std::string_view name, const Result& r, std::string_view recordType) {
  const std::string bare = fmt::format("lookup {}", name);
  const std::string onServer = fmt::format("lookup {} on {}", name, r.server);
  switch (r.outcome) {
    case Outcome::kSocket:
      if (r.server.empty()) {
        return Error(bare, Error("no server was asked (the resolver's settings allow no attempt)"));
      }
      // A refusal is the server's host answering; an unreachable network reached no server.
      return Error(r.socketError == ECONNREFUSED ? onServer : bare, osError(r.socketError));
    case Outcome::kCut:
    case Outcome::kTimeout:
      return Error(onServer, timedOut());
    default:
      return Error(r.status == ARES_EBADNAME || r.server.empty() ? bare : onServer,
                   Error(causeText(r.status, recordType), kindOf(r.status)));
  }
}

// The addresses of `host` in the hosts file, if it lists the name.
std::optional<std::vector<std::string>> fromHostsFile(ares_channel ch, const std::string& host) {
  hostent* raw = nullptr;
  if (ares_gethostbyname_file(ch, host.c_str(), AF_INET, &raw) != ARES_SUCCESS) {
    return std::nullopt;
  }
  const std::unique_ptr<hostent, HostentFree> owner(raw);
  std::vector<std::string> out;
  for (char** a = raw->h_addr_list; a != nullptr && *a != nullptr; ++a) {
    std::array<char, INET_ADDRSTRLEN> buf{};
    ::inet_ntop(AF_INET, *a, buf.data(), buf.size());
    out.emplace_back(buf.data());
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// One lookup of `name` for records of `type`, through the hosts file (addresses only) and
// DNS in the order the system gives.
Expected<std::vector<std::string>> resolve(std::string_view name, int type,
                                           std::string_view recordType,
                                           const ResolverSettings* settings,
                                           std::int64_t deadlineNs) {
  const std::string host(name);
  if (type == ns_t_a) {
    in_addr literal{};
    if (::inet_pton(AF_INET, host.c_str(), &literal) == 1) return std::vector<std::string>{host};
  }
  auto ch = newChannel(settings == nullptr);
  if (!ch) return std::unexpected(Error(fmt::format("lookup {}", name), ch.error()));
  auto config = settings == nullptr ? systemConfig(ch->get()) : settingsConfig(*settings);
  if (!config) return std::unexpected(Error(fmt::format("lookup {}", name), config.error()));
  const std::string lookups = config->lookups;
  Lookup lookup(ch->get(), std::move(*config), deadlineNs);
  std::optional<Error> dnsError;
  for (const char source : lookups) {
    if (source == 'f' && type == ns_t_a) {
      if (auto listed = fromHostsFile(ch->get(), host)) return std::move(*listed);
    } else if (source == 'b') {
      Result r = lookup.search(name, type);
      if (r.outcome == Outcome::kAnswer) return std::move(r.answers);
      dnsError = lookupError(name, r, recordType);
    }
  }
  if (dnsError) return std::unexpected(*dnsError);
  return std::unexpected(
      Error(fmt::format("lookup {}", name), Error(causeText(ARES_ENOTFOUND, recordType))));
}

}  // namespace

Expected<std::vector<std::string>> lookupIPv4Addrs(std::string_view host) {
  return resolve(host, ns_t_a, "A", nullptr, kNoDeadline);
}

Expected<std::vector<std::string>> lookupIPv4AddrsBefore(std::string_view host,
                                                         const Deadline& deadline) {
  return resolve(host, ns_t_a, "A", nullptr, deadline.atNs);
}

bool isLookupTimeout(const Error& err) { return err.is(ErrorKind::kTimeout); }

Expected<std::vector<std::string>> lookupTxt(std::string_view name) {
  return resolve(name, ns_t_txt, "TXT", nullptr, kNoDeadline);
}

Expected<std::vector<std::string>> lookupIPv4Addrs(std::string_view host,
                                                   const ResolverSettings& settings) {
  return resolve(host, ns_t_a, "A", &settings, kNoDeadline);
}

Expected<std::vector<std::string>> lookupTxt(std::string_view name,
                                             const ResolverSettings& settings) {
  return resolve(name, ns_t_txt, "TXT", &settings, kNoDeadline);
}

}  // namespace nc::platform
