// DNS lookups as the C library makes them (glibc's resolv/res_send.c, res_query.c, res_init.c,
// nss_dns and nss_files), so that the tool's DNS verdict is the one every other program on the
// machine reaches:
// - the settings come from the C library's own state (res_ninit: servers with their IPv6 scope,
//   "timeout:", "attempts:", "ndots:", rotate, edns0, use-vc, trust-ad, no-tld-query), the
//   search list, nsswitch.conf, host.conf and the hosts file read by the same rules;
// - each query keeps one connected UDP socket per server that reports ICMP errors at once
//   (IP_RECVERR), resends the same message (same id) every round, so that a late answer to an
//   earlier round is taken, and passes over a server that answers SERVFAIL, REFUSED or NOTIMP;
// - a truncated answer is asked again over TCP from the same server;
// - the search walks down the list as the C library does.
// Where the C library waits without a bound (a TCP exchange), the wait here is bounded by the
// try's own time-out; every wait is also bounded by the caller's deadline, when it has one.

#include "platform/resolver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "core/dns_message.h"
#include "core/dns_rules.h"
#include "core/netforms.h"
#include "platform/deadline.h"
#include "platform/fd.h"
#include "platform/os_error.h"
#include "platform/system.h"

namespace nc::platform {
namespace {

constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();
// The most a small configuration file (resolv.conf, nsswitch.conf, host.conf, HOSTALIASES) is
// read of: far more than any real one holds. The hosts file is searched as it is read instead.
constexpr std::size_t kMaxConfigFile = 1 << 20;
// The hosts file is read this much at a time; a line longer than kMaxHostsLine (no real one is)
// is skipped whole, so that searching a file of any size holds at most twice this much.
constexpr std::size_t kHostsChunk = 64 * 1024;
constexpr std::size_t kMaxHostsLine = 64 * 1024;

struct Server {
  sockaddr_storage addr{};
  socklen_t len = 0;
  std::string text;  // "address:port", "[v6%scope]:port"
};

// Everything one lookup follows.
struct Config {
  std::vector<Server> servers;
  int timeoutSec = RES_TIMEOUT;
  int attempts = RES_DFLRETRY;
  SearchOptions search;
  std::vector<std::string> searchList;
  bool rotate = false;
  bool useVc = false;
  dns::QueryOptions query;
  bool aliases = true;  // HOSTALIASES applies (not "options no-aliases")
  bool system = true;   // the hosts file and nsswitch.conf apply
  std::vector<NssSource> sources;
  bool nsswitchBroken = false;  // a line the C library cannot parse: every lookup fails
  bool multi = false;
};

std::string serverText(const sockaddr* sa) {
  std::array<char, INET6_ADDRSTRLEN> buf{};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, buf.data(), buf.size());
    return hostPort(buf.data(), ntohs(in->sin_port));
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  ::inet_ntop(AF_INET6, &in6->sin6_addr, buf.data(), buf.size());
  std::string host = buf.data();
  if (in6->sin6_scope_id != 0) {
    std::array<char, IF_NAMESIZE> name{};
    host += ::if_indextoname(in6->sin6_scope_id, name.data()) != nullptr
                ? fmt::format("%{}", name.data())
                : fmt::format("%{}", in6->sin6_scope_id);
  }
  return hostPort(host, ntohs(in6->sin6_port));
}

// A configuration file opened for reading: regular files only, opened without blocking (a FIFO
// in its place would hang the run).
UniqueFd openConfigFile(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st = {};
  if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
  return fd;
}

// A small configuration file's text, at most kMaxConfigFile bytes of it.
std::optional<std::string> readSmallFile(const char* path) {
  UniqueFd fd = openConfigFile(path);
  if (!fd) return std::nullopt;
  std::string text;
  std::array<char, 4096> buf{};
  while (text.size() < kMaxConfigFile) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  return text;
}

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string_view(v);
}

// The system's settings, as the C library's own state and files give them.
Config systemConfig() {
  Config config;
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) == 0) {
    config.timeoutSec = state.retrans;
    config.attempts = state.retry;
    config.search.ndots = static_cast<int>(state.ndots);
    config.search.noTldQuery = (state.options & RES_NOTLDQUERY) != 0;
    config.rotate = (state.options & RES_ROTATE) != 0;
    config.useVc = (state.options & RES_USEVC) != 0;
    config.query.edns0 = (state.options & (RES_USE_EDNS0 | RES_USE_DNSSEC)) != 0;
    config.query.trustAd = (state.options & RES_TRUSTAD) != 0;
    config.aliases = (state.options & RES_NOALIASES) == 0;
    for (int i = 0; i < state.nscount && i < MAXNS; ++i) {
      Server s;
      if (state.nsaddr_list[i].sin_family == AF_INET) {
        std::memcpy(&s.addr, &state.nsaddr_list[i], sizeof(sockaddr_in));
        s.len = sizeof(sockaddr_in);
      } else if (state._u._ext.nsaddrs[i] != nullptr &&
                 state._u._ext.nsaddrs[i]->sin6_family == AF_INET6) {
        std::memcpy(&s.addr, state._u._ext.nsaddrs[i], sizeof(sockaddr_in6));
        s.len = sizeof(sockaddr_in6);
      } else {
        continue;
      }
      s.text = serverText(reinterpret_cast<const sockaddr*>(&s.addr));
      config.servers.push_back(std::move(s));
    }
    res_nclose(&state);
  }
  // res_state keeps six search domains; the C library's search uses them all.
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  config.searchList =
      searchList(readSmallFile("/etc/resolv.conf").value_or(""), env("LOCALDOMAIN"), host.data());
  const auto nsswitch = readSmallFile("/etc/nsswitch.conf");
  auto sources = hostsSources(nsswitch ? std::optional<std::string_view>(*nsswitch) : std::nullopt);
  config.nsswitchBroken = !sources;
  if (sources) config.sources = std::move(*sources);
  // The C library reads host.conf from the file RESOLV_HOST_CONF names, when it is set.
  const char* hostConfPath = std::getenv("RESOLV_HOST_CONF");
  const auto hostConf = readSmallFile(hostConfPath != nullptr ? hostConfPath : "/etc/host.conf");
  config.multi = hostsMulti(hostConf ? std::optional<std::string_view>(*hostConf) : std::nullopt,
                            env("RESOLV_MULTI"));
  return config;
}

Expected<Config> settingsConfig(const ResolverSettings& settings) {
  Config config;
  config.system = false;
  config.aliases = false;
  config.timeoutSec = settings.timeoutSec;
  config.attempts = settings.attempts;
  config.sources = {NssSource{"dns", {true, true, true, true}}};
  for (const auto& text : settings.servers) {
    const auto colon = text.rfind(':');
    Server s;
    const bool v6 =
        text.starts_with('[') && colon != std::string::npos && colon > 0 && text[colon - 1] == ']';
    const std::string addr = v6 ? text.substr(1, colon - 2) : text.substr(0, colon);
    const auto port = htons(static_cast<std::uint16_t>(std::atoi(text.c_str() + colon + 1)));
    auto* in = reinterpret_cast<sockaddr_in*>(&s.addr);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&s.addr);
    if (colon != std::string::npos && v6 &&
        ::inet_pton(AF_INET6, addr.c_str(), &in6->sin6_addr) == 1) {
      in6->sin6_family = AF_INET6;
      in6->sin6_port = port;
      s.len = sizeof(sockaddr_in6);
    } else if (colon != std::string::npos && !v6 &&
               ::inet_pton(AF_INET, addr.c_str(), &in->sin_addr) == 1) {
      in->sin_family = AF_INET;
      in->sin_port = port;
      s.len = sizeof(sockaddr_in);
    } else {
      return fail(fmt::format("resolver server {}: not address:port", text));
    }
    s.text = text;
    config.servers.push_back(std::move(s));
  }
  return config;
}

// What a failed query is reported by: the server and what it did.
enum class Cause {
  kNone,
  kTimeout,  // a try ran out with no answer
  kRcode,    // the server answered with a code that ends its try (SERVFAIL, REFUSED, NOTIMP)
  kLame,     // the server answered without records, recursion or authority
  kShort,    // an answer too short to be a DNS message
  kSocket,   // a socket error: the system's words for `err`
  kCut,      // the caller's deadline passed
};

struct Failure {
  Cause cause = Cause::kNone;
  int rcode = 0;
  int err = 0;
  std::string server;
};

// How much a failure says about the servers, for the one the error reports: silence means the
// network drops DNS, a server's refusal means it is broken, and a socket error is what is left.
int weight(Cause c) {
  switch (c) {
    case Cause::kTimeout:
    case Cause::kCut:
      return 3;
    case Cause::kRcode:
    case Cause::kLame:
    case Cause::kShort:
      return 2;
    case Cause::kSocket:
      return 1;
    default:
      return 0;
  }
}

// One query of one name through the servers: the C library's res_send.
class Sender {
 public:
  Sender(const Config& config, std::int64_t deadlineNs, unsigned offset)
      : config_(config), deadlineNs_(deadlineNs), offset_(offset), socks_(config.servers.size()) {}

  struct Sent {
    std::optional<dns::Bytes> reply;
    bool noServer = false;          // errno ECONNREFUSED: no server could be reached
    int lastRcode = dns::kNoError;  // of the last message received
    Failure failure;                // what the error reports when there is no reply
    std::string server;             // the server the reply came from
  };

  Sent send(const dns::Bytes& query) {
    Sent out;
    const std::size_t n = config_.servers.size();
    bool vc = config_.useVc;
    bool gotSomewhere = false;
    int terrno = ETIMEDOUT;
    for (int round = 0; round < config_.attempts; ++round) {
      for (std::size_t shift = 0; shift < n; ++shift) {
        const std::size_t ns = (shift + offset_) % n;
        for (;;) {
          if (monotonicNs() >= deadlineNs_) {
            noteFailure(Failure{Cause::kCut, 0, 0, config_.servers[ns].text});
            out.failure = worst_;
            return out;
          }
          if (vc) {
            round = config_.attempts;  // over TCP, one try per server
            auto r = sendVc(query, ns, terrno, out.lastRcode);
            if (r) {
              out.reply = std::move(r);
              out.server = config_.servers[ns].text;
              return out;
            }
            break;
          }
          bool truncated = false;
          auto r = sendDg(query, ns, gotSomewhere, truncated, out.lastRcode);
          if (r) {
            out.reply = std::move(r);
            out.server = config_.servers[ns].text;
            return out;
          }
          if (!truncated) break;
          vc = true;  // the same server again, over TCP
        }
      }
    }
    closeAll();
    const int err = vc ? terrno : (gotSomewhere ? ETIMEDOUT : ECONNREFUSED);
    out.noServer = err == ECONNREFUSED;
    out.failure = worst_;
    return out;
  }

 private:
  void noteFailure(Failure f) {
    if (worst_.cause == Cause::kNone || weight(f.cause) >= weight(worst_.cause)) {
      worst_ = std::move(f);
    }
  }

  void closeAll() {
    for (auto& s : socks_) s.reset();
  }

  std::int64_t tryDeadline(std::size_t ns) const {
    const auto wait = perTryTimeout(config_.timeoutSec, ns, config_.servers.size());
    const std::int64_t at =
        monotonicNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    return std::min(at, deadlineNs_);
  }

  // Waits for `events` on `fd` until `untilNs`; 0 when the time ran out.
  static short waitFor(int fd, short events, std::int64_t untilNs) {
    for (;;) {
      const std::int64_t left = untilNs - monotonicNs();
      if (left <= 0) return 0;
      pollfd p{fd, events, 0};
      const int r = ::poll(&p, 1, pollMs(left));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return POLLERR;
      if (r == 0) continue;  // poll rounds up; the loop checks the clock
      return p.revents;
    }
  }

  int pendingError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    return err != 0 ? err : EIO;
  }

  Failure timeoutAt(std::size_t ns, std::int64_t untilNs) const {
    const bool cut = untilNs >= deadlineNs_ && deadlineNs_ != kNoDeadline;
    return Failure{cut ? Cause::kCut : Cause::kTimeout, 0, 0, config_.servers[ns].text};
  }

  // One try over UDP (send_dg): the reply, or nothing with the failure noted.
  std::optional<dns::Bytes> sendDg(const dns::Bytes& query, std::size_t ns, bool& gotSomewhere,
                                   bool& truncated, int& lastRcode) {
    const Server& server = config_.servers[ns];
    UniqueFd& sock = socks_[ns];
    if (!sock) {
      const int family = server.addr.ss_family;
      sock.reset(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (!sock) {
        noteFailure(Failure{Cause::kSocket, 0, errno, server.text});
        return std::nullopt;
      }
      // ICMP errors (port, host or network unreachable, a failed neighbour lookup) end the try
      // at once, as they do for the C library.
      const int on = 1;
      if (family == AF_INET6) {
        (void)::setsockopt(sock.get(), IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
      } else {
        (void)::setsockopt(sock.get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
      }
      if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&server.addr), server.len) != 0) {
        noteFailure(Failure{Cause::kSocket, 0, errno, server.text});
        closeAll();
        return std::nullopt;
      }
    }
    const std::int64_t until = tryDeadline(ns);
    for (;;) {
      const ssize_t sent = ::send(sock.get(), query.data(), query.size(), MSG_NOSIGNAL);
      if (sent == static_cast<ssize_t>(query.size())) break;
      if (sent < 0 && (errno == EINTR || errno == EAGAIN)) {
        if (waitFor(sock.get(), POLLOUT, until) == 0) {
          gotSomewhere = true;
          noteFailure(timeoutAt(ns, until));
          return std::nullopt;
        }
        continue;
      }
      noteFailure(Failure{Cause::kSocket, 0, sent < 0 ? errno : EMSGSIZE, server.text});
      closeAll();
      return std::nullopt;
    }
    std::array<std::uint8_t, dns::kMaxMessage> buf{};
    for (;;) {
      const short ev = waitFor(sock.get(), POLLIN, until);
      if (ev == 0) {
        gotSomewhere = true;  // the socket stays open: a late answer is taken next round
        noteFailure(timeoutAt(ns, until));
        return std::nullopt;
      }
      if ((ev & POLLIN) == 0) {
        noteFailure(Failure{Cause::kSocket, 0, pendingError(sock.get()), server.text});
        closeAll();
        return std::nullopt;
      }
      const ssize_t got = ::recv(sock.get(), buf.data(), buf.size(), 0);
      if (got <= 0) {
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        noteFailure(Failure{Cause::kSocket, 0, got < 0 ? errno : EIO, server.text});
        closeAll();
        return std::nullopt;
      }
      gotSomewhere = true;
      const std::span<const std::uint8_t> reply(buf.data(), static_cast<std::size_t>(got));
      const auto h = dns::readHeader(reply);
      if (!h) {
        noteFailure(Failure{Cause::kShort, 0, 0, server.text});
        closeAll();
        return std::nullopt;
      }
      lastRcode = h->rcode;
      if (!dns::answersQuery(query, reply)) continue;  // another query's answer: wait on
      if (h->rcode == dns::kServFail || h->rcode == dns::kNotImp || h->rcode == dns::kRefused) {
        noteFailure(Failure{Cause::kRcode, h->rcode, 0, server.text});
        closeAll();
        return std::nullopt;
      }
      if (h->rcode == dns::kNoError && h->answers == 0 && !h->authoritative &&
          !h->recursionAvailable && h->additional == 0) {
        // A referral-less empty answer from a server that does not recurse: a lame server.
        noteFailure(Failure{Cause::kLame, 0, 0, server.text});
        closeAll();
        return std::nullopt;
      }
      if (h->truncated) {
        truncated = true;
        closeAll();
        return std::nullopt;
      }
      return dns::Bytes(reply.begin(), reply.end());
    }
  }

  // One try over TCP (send_vc), bounded by the try's time-out where the C library waits on.
  std::optional<dns::Bytes> sendVc(const dns::Bytes& query, std::size_t ns, int& terrno,
                                   int& lastRcode) {
    const Server& server = config_.servers[ns];
    closeAll();
    const std::int64_t until = tryDeadline(ns);
    bool resetOnce = false;
    for (;;) {
      UniqueFd sock(::socket(server.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (!sock) {
        terrno = errno;
        noteFailure(Failure{Cause::kSocket, 0, errno, server.text});
        return std::nullopt;
      }
      const auto fail = [&](int err) {
        terrno = err;
        noteFailure(err == ETIMEDOUT ? timeoutAt(ns, until)
                                     : Failure{Cause::kSocket, 0, err, server.text});
        return std::nullopt;
      };
      if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&server.addr), server.len) != 0 &&
          errno != EINPROGRESS) {
        return fail(errno);
      }
      if (waitFor(sock.get(), POLLOUT, until) == 0) return fail(ETIMEDOUT);
      int connectError = 0;
      socklen_t optionLen = sizeof connectError;
      if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &connectError, &optionLen) != 0) {
        connectError = errno;
      }
      if (connectError != 0) return fail(connectError);
      dns::Bytes framed;
      framed.push_back(static_cast<std::uint8_t>(query.size() >> 8));
      framed.push_back(static_cast<std::uint8_t>(query.size() & 0xff));
      framed.insert(framed.end(), query.begin(), query.end());
      int err = writeAll(sock.get(), framed, until);
      std::array<std::uint8_t, dns::kMaxMessage> buf{};
      while (err == 0) {
        std::array<std::uint8_t, 2> len{};
        err = readAll(sock.get(), len, until);
        if (err != 0) break;
        const std::size_t size = (len[0] << 8) | len[1];
        if (size < 12) return fail(EMSGSIZE);
        const std::span<std::uint8_t> reply(buf.data(), size);
        err = readAll(sock.get(), reply, until);
        if (err != 0) break;
        const auto h = dns::readHeader(reply);
        lastRcode = h->rcode;
        if (h->id != dns::readHeader(query)->id) continue;  // a stale answer: read on
        return dns::Bytes(reply.begin(), reply.end());
      }
      if (err == ECONNRESET && !resetOnce) {
        resetOnce = true;  // a server restarted: asked once more, as the C library does
        continue;
      }
      return fail(err);
    }
  }

  static int writeAll(int fd, std::span<const std::uint8_t> data, std::int64_t untilNs) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return errno;
      if (waitFor(fd, POLLOUT, untilNs) == 0) return ETIMEDOUT;
    }
    return 0;
  }

  static int readAll(int fd, std::span<std::uint8_t> data, std::int64_t untilNs) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::recv(fd, data.data() + done, data.size() - done, 0);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) return ECONNRESET;  // closed before the whole answer came
      if (errno != EAGAIN && errno != EINTR) return errno;
      if (waitFor(fd, POLLIN, untilNs) == 0) return ETIMEDOUT;
    }
    return 0;
  }

  const Config& config_;
  std::int64_t deadlineNs_;
  unsigned offset_;
  std::vector<UniqueFd> socks_;
  Failure worst_;
};

// "rotate": each query starts at the next server, from a random first one, as the C library's
// process-wide offset does.
unsigned rotationOffset(std::size_t servers) {
  static unsigned next = [] {
    unsigned seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed) seed = 0;
    return seed;
  }();
  return servers <= 1 ? 0 : static_cast<unsigned>(next++ % servers);
}

std::uint16_t queryId() {
  std::uint16_t id = 0;
  if (::getrandom(&id, sizeof id, GRND_NONBLOCK) != sizeof id) {
    id = static_cast<std::uint16_t>(monotonicNs() & 0xffff);
  }
  return id;
}

std::string rcodeText(int rcode) {
  switch (rcode) {
    case dns::kServFail:
      return "server failure (servfail)";
    case dns::kRefused:
      return "query refused by the server";
    case dns::kNotImp:
      return "server does not implement the query";
    case dns::kFormErr:
      return "server rejected the query as malformed";
    default:
      return fmt::format("server answered with code {}", rcode);
  }
}

// One name asked through DNS, its outcome for the search walk, and what its error would say.
struct Asked {
  QueryResult result;
  Failure failure;
  std::vector<std::string> answers;
  bool malformedTxt = false;  // the TXT answer stopped at a record that cannot be read
  int rcode = 0;
};

// Everything one lookup through DNS found.
struct DnsOutcome {
  bool answered = false;
  bool unavail = false;  // the last query reached no answer at all
  std::vector<std::string> answers;
  Asked decisive;
  bool cut = false;
  std::string lastServer;  // the last server asked, for a lookup the caller's deadline cut
};

DnsOutcome dnsLookup(std::string_view name, std::uint16_t type, const Config& config,
                     std::int64_t deadlineNs) {
  std::vector<Asked> asked;
  bool cut = false;
  const auto query = [&](const std::string& full) -> QueryResult {
    Asked a;
    if (cut || monotonicNs() >= deadlineNs) {
      cut = true;
      a.failure = Failure{Cause::kCut, 0, 0, ""};
      a.result = QueryResult{QueryEnd::kTryAgain, false, true, true};  // stops the walk
      asked.push_back(std::move(a));
      return asked.back().result;
    }
    auto message = dns::buildQuery(full, type, queryId(), config.query);
    if (!message) {
      a.result.end = QueryEnd::kNoRecovery;
      a.rcode = -1;
      asked.push_back(std::move(a));
      return asked.back().result;
    }
    Sender sender(config, deadlineNs, config.rotate ? rotationOffset(config.servers.size()) : 0);
    auto sent = sender.send(*message);
    if (!sent.reply) {
      a.failure = sent.failure;
      if (a.failure.cause == Cause::kCut) cut = true;
      a.result.end = QueryEnd::kTryAgain;
      a.result.servfail = sent.lastRcode == dns::kServFail;
      a.result.sendFailed = true;
      a.result.noServer = sent.noServer || cut;
      asked.push_back(std::move(a));
      return asked.back().result;
    }
    const auto h = dns::readHeader(*sent.reply);
    a.rcode = h->rcode;
    a.failure.server = sent.server;
    if (h->rcode != dns::kNoError || h->answers == 0) {
      switch (h->rcode) {
        case dns::kNxDomain:
          a.result.end = QueryEnd::kHostNotFound;
          break;
        case dns::kServFail:
          a.result.end = QueryEnd::kTryAgain;
          a.result.servfail = true;
          break;
        case dns::kNoError:
          a.result.end = QueryEnd::kNoData;
          break;
        default:
          a.result.end = QueryEnd::kNoRecovery;
          break;
      }
    } else {
      a.result.end = QueryEnd::kAnswer;
      if (type == dns::kTypeA) {
        a.answers = dns::addressRecords(*sent.reply);
      } else {
        dns::TxtAnswers txt = dns::txtAnswers(*sent.reply);
        a.answers = std::move(txt.records);
        a.malformedTxt = txt.malformed;
      }
    }
    asked.push_back(std::move(a));
    return asked.back().result;
  };
  const auto walk = searchWalk(name, config.searchList, config.search, query);
  DnsOutcome out;
  out.cut = cut;
  for (const auto& a : asked) {
    if (!a.failure.server.empty()) out.lastServer = a.failure.server;
  }
  if (asked.empty()) return out;
  out.decisive = asked[walk.decisive];
  out.answered = walk.answered();
  out.answers = out.decisive.answers;
  out.unavail = asked.back().result.sendFailed;
  return out;
}

Error lookupError(std::string_view name, const DnsOutcome& o, std::string_view recordType) {
  const std::string bare = fmt::format("lookup {}", name);
  const Asked& a = o.decisive;
  const std::string onServer = fmt::format("lookup {} on {}", name, a.failure.server);
  if (o.cut) return Error(fmt::format("lookup {} on {}", name, o.lastServer), timedOut());
  if (a.result.end == QueryEnd::kAnswer) {
    if (a.malformedTxt) return Error(onServer, Error("malformed TXT answer"));
    // An answer without records of the type: a CNAME that leads nowhere, other types only.
    return Error(onServer, Error(fmt::format("no {} record", recordType), ErrorKind::kNotFound));
  }
  if (a.result.sendFailed) {
    const Failure& f = a.failure;
    switch (f.cause) {
      case Cause::kTimeout:
      case Cause::kCut:
        return Error(onServer, timedOut());
      case Cause::kRcode:
        return Error(onServer, Error(rcodeText(f.rcode)));
      case Cause::kLame:
        return Error(onServer, Error("server answered without recursion or records"));
      case Cause::kShort:
        return Error(onServer, Error("malformed answer"));
      case Cause::kSocket: {
        // A refusal or a reset is the server's host answering; an unreachable network or host
        // reached no server.
        const bool reached = f.err == ECONNREFUSED || f.err == ECONNRESET || f.err == EMSGSIZE;
        return Error(reached ? onServer : bare, osError(f.err));
      }
      case Cause::kNone:
        return Error(bare, Error("no server was asked (the resolver's settings allow no attempt)"));
    }
  }
  switch (a.result.end) {
    case QueryEnd::kHostNotFound:
      return Error(onServer, Error("no such host", ErrorKind::kNotFound));
    case QueryEnd::kNoData:
      return Error(onServer, Error(fmt::format("no {} record", recordType), ErrorKind::kNotFound));
    case QueryEnd::kTryAgain:
      return Error(onServer, Error(rcodeText(dns::kServFail)));
    default:
      if (a.rcode < 0) return Error(bare, Error("invalid name"));
      return Error(onServer, Error(rcodeText(a.rcode)));
  }
}

// The hosts file's addresses for `name`, searched as the file is read; nullopt when the file
// cannot be read. `cut` is set when the caller's deadline passed before the search ended (a
// file of gigabytes).
std::optional<std::vector<std::string>> fromHostsFile(std::string_view name, bool multi,
                                                      std::int64_t deadlineNs, bool& cut) {
  UniqueFd fd = openConfigFile("/etc/hosts");
  if (!fd) return std::nullopt;
  HostsSearch search(name, multi);
  std::vector<char> buf(kHostsChunk);
  std::string carry;      // the start of a line that the last chunk cut
  bool skipping = false;  // within a line longer than kMaxHostsLine
  for (;;) {
    if (deadlineNs != kNoDeadline && monotonicNs() >= deadlineNs) {
      cut = true;
      return search.addresses();
    }
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    for (auto nl = chunk.find('\n'); nl != std::string_view::npos; nl = chunk.find('\n')) {
      bool more = true;
      if (skipping) {
        skipping = false;
      } else if (carry.empty()) {
        more = search.line(chunk.substr(0, nl));
      } else if (carry.size() + nl <= kMaxHostsLine) {
        carry.append(chunk.substr(0, nl));
        more = search.line(carry);
      }
      carry.clear();
      chunk.remove_prefix(nl + 1);
      if (!more) return search.addresses();
    }
    if (!skipping && carry.size() + chunk.size() <= kMaxHostsLine) {
      carry.append(chunk);
    } else {
      carry.clear();
      skipping = true;
    }
  }
  if (!skipping && !carry.empty()) search.line(carry);
  return search.addresses();
}

// The name the DNS source asks for `name`: a dotless name may be a user's alias (HOSTALIASES),
// which is asked as it is and only so (res_query.c, __res_context_search). Only DNS looks at the
// aliases: the hosts file is searched for the name as given.
std::string aliasFor(std::string_view name, Config& config) {
  if (!config.aliases || name.find('.') != std::string_view::npos) return std::string(name);
  const char* file = std::getenv("HOSTALIASES");
  if (file == nullptr) return std::string(name);
  const auto text = readSmallFile(file);
  if (!text) return std::string(name);
  auto alias = hostAlias(*text, name);
  if (!alias) return std::string(name);
  config.searchList.clear();
  config.search.ndots = 0;
  if (alias->empty() || alias->back() != '.') *alias += '.';
  return *alias;
}

// The DNS source: the search of `name` (or its alias) through the servers.
DnsOutcome dnsSource(std::string_view name, std::uint16_t type, Config config,
                     std::int64_t deadlineNs) {
  const std::string target = aliasFor(name, config);
  return dnsLookup(target, type, config, deadlineNs);
}

// One lookup of `name` for records of `type`: addresses through the sources of nsswitch.conf's
// "hosts:" line, TXT through DNS alone (res_search knows no other source).
Expected<std::vector<std::string>> resolve(std::string_view name, std::uint16_t type,
                                           std::string_view recordType,
                                           const ResolverSettings* settings,
                                           std::int64_t deadlineNs) {
  if (name.empty()) return fail("lookup: empty host name", ErrorKind::kNotFound);
  if (type == dns::kTypeA) {
    if (auto literal = numericIPv4(name)) return std::vector<std::string>{*literal};
  }
  auto config = settings == nullptr ? Expected<Config>(systemConfig()) : settingsConfig(*settings);
  if (!config) return std::unexpected(Error(fmt::format("lookup {}", name), config.error()));
  if (type != dns::kTypeA) {
    const auto o = dnsSource(name, type, *config, deadlineNs);
    if (o.answered && !o.answers.empty()) return o.answers;
    return std::unexpected(lookupError(name, o, recordType));
  }
  if (config->nsswitchBroken) {
    // The C library loads none of nsswitch.conf then, and every program's lookup of a name
    // fails (getaddrinfo: EAI_SYSTEM) without a query.
    return fail(
        fmt::format("lookup {}: /etc/nsswitch.conf has a line the C library cannot parse, "
                    "so every name lookup on this system fails",
                    name));
  }
  std::optional<Error> dnsError;
  // `resolve` (systemd-resolved's source, which the tool cannot call) counts as the hosts file
  // then DNS through the same servers; the DNS outcome it found stands for a later `dns` source,
  // and the other way round, so that one lookup never asks the same servers twice for it.
  std::optional<DnsOutcome> dnsAsked;
  std::string dnsAskedBy;
  for (const auto& source : config->sources) {
    NssStatus status = NssStatus::kUnavail;
    std::vector<std::string> found;
    const bool files = source.name == "files" || source.name == "resolve";
    const bool dns = source.name == "dns" || source.name == "resolve";
    if (files && config->system) {
      bool cut = false;
      const auto listed = fromHostsFile(name, config->multi, deadlineNs, cut);
      if (cut) {
        return std::unexpected(
            Error(fmt::format("lookup {}: searching /etc/hosts", name), timedOut()));
      }
      status = !listed ? NssStatus::kUnavail
                       : (listed->empty() ? NssStatus::kNotFound : NssStatus::kSuccess);
      if (listed) found = *listed;
    }
    if (dns && status != NssStatus::kSuccess) {
      if (!dnsAsked || dnsAskedBy == source.name) {
        dnsAsked = dnsSource(name, type, *config, deadlineNs);
        dnsAskedBy = source.name;
      }
      const DnsOutcome& o = *dnsAsked;
      if (o.answered && !o.answers.empty()) {
        status = NssStatus::kSuccess;
        found = o.answers;
      } else {
        dnsError = lookupError(name, o, recordType);
        status = o.unavail ? NssStatus::kUnavail : NssStatus::kNotFound;
        if (o.cut) break;
      }
    }
    if (status == NssStatus::kSuccess) return found;
    if (source.returns(status)) break;
  }
  if (dnsError) return std::unexpected(*dnsError);
  return std::unexpected(
      Error(fmt::format("lookup {}", name), Error("no such host", ErrorKind::kNotFound)));
}

}  // namespace

std::vector<std::string> lookupCauses() {
  std::vector<std::string> out;
  const auto add = [&](const DnsOutcome& o, std::string_view type) {
    const std::string text = lookupError("name.example", o, type).text();
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  };
  for (const std::string_view type : {"A", "TXT"}) {
    DnsOutcome o;
    o.decisive.failure.server = "192.0.2.53:53";
    o.cut = true;
    o.lastServer = "192.0.2.53:53";
    add(o, type);
    o.cut = false;
    o.decisive.result.end = QueryEnd::kAnswer;
    add(o, type);
    o.decisive.malformedTxt = true;
    add(o, type);
    o.decisive.malformedTxt = false;
    o.decisive.result.end = QueryEnd::kTryAgain;
    o.decisive.result.sendFailed = true;
    for (const Cause c :
         {Cause::kNone, Cause::kTimeout, Cause::kCut, Cause::kLame, Cause::kShort}) {
      o.decisive.failure.cause = c;
      add(o, type);
    }
    o.decisive.failure.cause = Cause::kRcode;
    for (int rcode = 1; rcode < 24; ++rcode) {
      o.decisive.failure.rcode = rcode;
      add(o, type);
    }
    // The socket errors a UDP or TCP exchange with a server can meet.
    o.decisive.failure.cause = Cause::kSocket;
    for (const int err : {ECONNREFUSED, ECONNRESET, EMSGSIZE, ENETUNREACH, EHOSTUNREACH,
                          EADDRNOTAVAIL, EAFNOSUPPORT, EACCES, EPERM, ENETDOWN, EHOSTDOWN}) {
      o.decisive.failure.err = err;
      add(o, type);
    }
    o.decisive.result.sendFailed = false;
    for (const QueryEnd end : {QueryEnd::kHostNotFound, QueryEnd::kNoData, QueryEnd::kTryAgain}) {
      o.decisive.result.end = end;
      add(o, type);
    }
    o.decisive.result.end = QueryEnd::kNoRecovery;
    for (const int rcode : {-1, 1, 4, 5}) {
      o.decisive.rcode = rcode;
      add(o, type);
    }
  }
  return out;
}

Expected<std::vector<std::string>> lookupIPv4Addrs(std::string_view host) {
  return resolve(host, dns::kTypeA, "A", nullptr, kNoDeadline);
}

Expected<std::vector<std::string>> lookupIPv4AddrsBefore(std::string_view host,
                                                         const Deadline& deadline) {
  return resolve(host, dns::kTypeA, "A", nullptr, deadline.atNs);
}

bool isLookupTimeout(const Error& err) { return err.is(ErrorKind::kTimeout); }

Expected<std::vector<std::string>> lookupTxt(std::string_view name) {
  return resolve(name, dns::kTypeTxt, "TXT", nullptr, kNoDeadline);
}

Expected<std::vector<std::string>> lookupIPv4Addrs(std::string_view host,
                                                   const ResolverSettings& settings) {
  return resolve(host, dns::kTypeA, "A", &settings, kNoDeadline);
}

Expected<std::vector<std::string>> lookupTxt(std::string_view name,
                                             const ResolverSettings& settings) {
  return resolve(name, dns::kTypeTxt, "TXT", &settings, kNoDeadline);
}

}  // namespace nc::platform
