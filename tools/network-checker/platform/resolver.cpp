// DNS lookups as the C library makes them (glibc's resolv/res_send.c, res_query.c, nss_dns and
// nss_files), so that the tool's DNS verdict is the one every other program on the machine
// reaches. This file is the lookup itself: the send loop and the walk through the sources; the
// settings are read by platform/resolver_config.cpp, a failure is worded by
// platform/resolver_words.cpp.
// - each query keeps one connected UDP socket per server that reports ICMP errors at once
//   (IP_RECVERR), resends the same message (same id) every round, so that a late answer to an
//   earlier round is taken, and passes over a server that answers SERVFAIL, REFUSED or NOTIMP;
// - a truncated answer is asked again over TCP from the same server;
// - the search walks down the list as the C library does, through the sources of
//   nsswitch.conf's "hosts:" line.
// Where the C library waits without a bound (a TCP exchange), the wait here is bounded by the
// try's own time-out; every wait is also bounded by the caller's deadline, when it has one.

#include "platform/resolver.h"

#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "core/dns_message.h"
#include "core/dns_rules.h"
#include "platform/deadline.h"
#include "platform/fd.h"
#include "platform/resolver_config.h"
#include "platform/resolver_words.h"
#include "platform/system.h"

namespace nc::platform {
namespace {

using resolver::aliasFor;
using resolver::Asked;
using resolver::brokenNsswitchError;
using resolver::Cause;
using resolver::Config;
using resolver::DnsOutcome;
using resolver::emptyNameError;
using resolver::Failure;
using resolver::fromHostsFile;
using resolver::hostsSearchTimedOut;
using resolver::kNoDeadline;
using resolver::lookupError;
using resolver::noSuchHostError;
using resolver::Server;
using resolver::settingsConfig;
using resolver::settingsError;
using resolver::systemConfig;
using resolver::weight;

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
  if (name.empty()) return std::unexpected(emptyNameError());
  if (type == dns::kTypeA) {
    if (auto literal = numericIPv4(name)) return std::vector<std::string>{*literal};
  }
  auto config = settings == nullptr ? Expected<Config>(systemConfig()) : settingsConfig(*settings);
  if (!config) return std::unexpected(settingsError(name, config.error()));
  if (type != dns::kTypeA) {
    const auto o = dnsSource(name, type, *config, deadlineNs);
    if (o.answered && !o.answers.empty()) return o.answers;
    return std::unexpected(lookupError(name, o, recordType));
  }
  // The C library loads none of nsswitch.conf then, and fails every lookup without a query.
  if (config->nsswitchBroken) return std::unexpected(brokenNsswitchError(name));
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
      if (cut) return std::unexpected(hostsSearchTimedOut(name));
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
  return std::unexpected(noSuchHostError(name));
}

}  // namespace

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
