// labd: the network lab's servers in one single-threaded poll loop. It reads a config file of
// one directive per line (tokens separated by blanks, each token percent-decoded, "%-" the
// empty token), binds every listener, prints "ready" on standard output and serves until
// SIGTERM or SIGINT. Every request it sees goes to standard error as one line, so a failing
// scenario shows what was asked.
//
//   dns ADDR [servfail|refused] [delay MS] [drop TYPE]
//                                     DNS over UDP on ADDR:53; with a code, a broken server
//                                     that answers every query with it; "delay": every answer
//                                     is sent MS ms after its query; "drop": queries of TYPE
//                                     (a, aaaa, txt) get no answer (several "drop" may follow)
//   a NAME ADDR | aaaa NAME ADDR      address records (several lines: several records, in order)
//   txt NAME STRING...                one TXT record of one or more character-strings
//   rcode NAME servfail|nxdomain|refused
//   silent NAME                       queries for NAME get no answer at all
//                                     (NAME "*" in any of these: every name not listed)
//   http ADDR PORT                    HTTP/1.1, answered by the routes of scheme http
//   https ADDR PORT CERT KEY          TLS with the chain in CERT, then HTTP/1.1 inside it,
//                                     answered by the routes of scheme https
//   route SCHEMES HOST PATH ACTION ARGS...
//                                     first match wins; SCHEMES is http, https or http,https
//                                     (the pages it answers: a route of one scheme is never
//                                     served on the other); HOST or PATH "*" match anything
//         respond CODE LOCATION|- BODY    a complete answer (Location header unless "-")
//         hang                            read the request, never answer
//         endless CODE                    headers, then body bytes until the client leaves
//         slow CODE LENGTH                announces LENGTH bytes, sends one every 200 ms
//   tcp ADDR PORT accept|hold         accept and close at once (a FIN, never a reset), or accept
//                                     and never answer
//   tls ADDR PORT CERT KEY            TLS handshake with the chain in CERT, then close_notify
//   ntp ADDR BEHAVIOUR                NTP server on ADDR:123 (behaviours in ntpReply)

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onStopSignal(int) { stopRequested = 1; }

void logLine(const std::string& line) {
  const std::string out = line + "\n";
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, out.data(), out.size());
}

[[noreturn]] void die(const std::string& why) {
  logLine("labd: " + why);
  std::exit(1);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

std::int64_t nowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string percentDecode(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const std::string hex = in.substr(i + 1, 2);
      out.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// Printable form of bytes for the log: anything outside 0x20..0x7e as \xNN.
std::string printable(std::string_view s, std::size_t cap = 200) {
  std::string out;
  for (std::size_t i = 0; i < s.size() && i < cap; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  return out;
}

sockaddr_in parseAddr(const std::string& addr, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) die("bad address " + addr);
  return sa;
}

Fd bindSocket(const std::string& addr, int port, int type) {
  Fd fd(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) die("socket: " + std::string(std::strerror(errno)));
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in sa = parseAddr(addr, port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    die(fmt::format("bind {}:{}: {}", addr, port, std::strerror(errno)));
  }
  if (type == SOCK_STREAM && ::listen(fd.get(), 64) != 0) die("listen: " + addr);
  return fd;
}

// ---- DNS --------------------------------------------------------------------------------

struct DnsName {
  std::vector<std::array<std::uint8_t, 4>> a;
  std::vector<std::array<std::uint8_t, 16>> aaaa;
  std::vector<std::vector<std::string>> txt;
  int rcode = 0;  // 0: answer from the records (NODATA when none of the asked type)
  bool silent = false;
};

std::map<std::string, DnsName> dnsZone;

void put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>((v >> 8) & 0xff));
  out.push_back(static_cast<char>(v & 0xff));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, (v >> 16) & 0xffff);
  put16(out, v & 0xffff);
}

const std::map<std::string, int> kRcodes = {{"servfail", 2}, {"nxdomain", 3}, {"refused", 5}};

// The reply to query `q`: from the zone, or with `forcedRcode` (when above 0) and no records.
std::optional<std::string> dnsAnswer(const std::string& q, int forcedRcode,
                                     const std::vector<unsigned>& dropTypes) {
  if (q.size() < 12) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(q[i]); };
  if ((byte(2) & 0x80) != 0) return std::nullopt;  // a response, not a query
  if (byte(4) != 0 || byte(5) != 1) return std::nullopt;
  std::size_t pos = 12;
  std::string name;
  for (;;) {
    if (pos >= q.size()) return std::nullopt;
    const std::size_t len = byte(pos);
    if (len == 0) break;
    if (len > 63 || pos + 1 + len > q.size() || name.size() + len + 1 > 255) return std::nullopt;
    if (!name.empty()) name.push_back('.');
    name.append(q, pos + 1, len);
    pos += 1 + len;
  }
  ++pos;
  if (pos + 4 > q.size()) return std::nullopt;
  const unsigned qtype = (byte(pos) << 8) | byte(pos + 1);
  const std::size_t questionEnd = pos + 4;
  name = lower(name);
  if (std::find(dropTypes.begin(), dropTypes.end(), qtype) != dropTypes.end()) {
    logLine(fmt::format("dns {} type {}: type dropped", printable(name), qtype));
    return std::nullopt;
  }

  auto it = dnsZone.find(name);
  if (it == dnsZone.end()) it = dnsZone.find("*");  // "*": every name not listed
  int rcode = 3;                                    // NXDOMAIN unless the name is known
  std::vector<std::string> answers;
  if (forcedRcode > 0) {
    rcode = forcedRcode;
  } else if (it != dnsZone.end()) {
    if (it->second.silent) {
      logLine(fmt::format("dns {} type {}: silent", name, qtype));
      return std::nullopt;
    }
    rcode = it->second.rcode;
    if (rcode == 0) {
      if (qtype == 1) {
        for (const auto& a : it->second.a) answers.emplace_back(a.begin(), a.end());
      } else if (qtype == 28) {
        for (const auto& a : it->second.aaaa) answers.emplace_back(a.begin(), a.end());
      } else if (qtype == 16) {
        for (const auto& record : it->second.txt) {
          std::string rdata;
          for (const auto& s : record) {
            rdata.push_back(static_cast<char>(s.size()));
            rdata += s;
          }
          answers.push_back(std::move(rdata));
        }
      }
    }
  }
  logLine(fmt::format("dns {} type {}: rcode {}, {} answers", printable(name), qtype, rcode,
                      answers.size()));

  std::string out;
  out.append(q, 0, 2);
  // QR, the query's opcode, AA, the query's RD; RA; the rcode.
  out.push_back(static_cast<char>(0x80 | (byte(2) & 0x78) | 0x04 | (byte(2) & 0x01)));
  out.push_back(static_cast<char>(0x80 | (rcode & 0x0f)));
  put16(out, 1);
  put16(out, static_cast<unsigned>(answers.size()));
  put16(out, 0);
  put16(out, 0);
  out.append(q, 12, questionEnd - 12);
  for (const auto& rdata : answers) {
    put16(out, 0xc00c);
    put16(out, qtype);
    put16(out, 1);
    put32(out, 60);
    put16(out, static_cast<unsigned>(rdata.size()));
    out += rdata;
  }
  if (out.size() > 512) {
    // Too big for UDP: say so with TC and no answers (the lab's records are kept small).
    out.resize(questionEnd);
    out[2] = static_cast<char>(out[2] | 0x02);
    out[6] = 0;
    out[7] = 0;
  }
  return out;
}

// ---- NTP --------------------------------------------------------------------------------

constexpr std::uint64_t kNtpUnixOffset = 2208988800ULL;

std::uint64_t ntpNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const auto secs = static_cast<std::uint64_t>(ts.tv_sec) + kNtpUnixOffset;
  const auto frac = (static_cast<std::uint64_t>(ts.tv_nsec) << 32) / 1000000000ULL;
  return (secs << 32) | frac;
}

void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v >> 32));
  put32(out, static_cast<std::uint32_t>(v & 0xffffffffULL));
}

std::uint64_t get64(const std::string& s, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The reply to one request, or nothing for "silence". A healthy server is stratum 2, leap 0,
// referenced a minute ago, with small delay and dispersion; each other behaviour breaks one
// thing the client checks.
std::optional<std::string> ntpReply(const std::string& req, const std::string& behaviour) {
  if (behaviour == "silence" || req.size() < 48) return std::nullopt;
  unsigned leap = 0;
  unsigned mode = 4;
  unsigned stratum = 2;
  std::uint32_t rootDelay = 0x00000100;       // about 4 ms
  std::uint32_t rootDispersion = 0x00000200;  // about 8 ms
  std::string refid("\xcb\x00\x71\x01", 4);   // 203.0.113.1, upstream of a stratum 2 server
  const std::uint64_t now = ntpNow();
  std::uint64_t receive = now;
  std::uint64_t transmit = now + (1ULL << 16);  // about 15 us later
  std::uint64_t reference = transmit - (60ULL << 32);
  std::uint64_t origin = get64(req, 40);

  if (behaviour == "healthy") {
  } else if (behaviour == "wrong-mode") {
    mode = 5;
  } else if (behaviour == "zero-transmit") {
    transmit = 0;
  } else if (behaviour == "origin-mismatch") {
    origin ^= 1;
  } else if (behaviour == "receive-after-transmit") {
    receive = transmit + (1ULL << 32);
  } else if (behaviour == "kiss-rate") {
    stratum = 0;
    refid = "RATE";
  } else if (behaviour == "kiss-unprintable") {
    stratum = 0;
    refid = std::string("R\x01TE", 4);
  } else if (behaviour == "stratum-16") {
    stratum = 16;
  } else if (behaviour == "leap-3") {
    leap = 3;
  } else if (behaviour == "stale") {
    reference = transmit - (131073ULL << 32);
  } else if (behaviour == "stale-limit") {
    reference = transmit - (131072ULL << 32);  // exactly the limit still passes
  } else if (behaviour == "dispersion") {
    rootDispersion = 0x00100001;  // just over 16 s
  } else if (behaviour == "dispersion-limit") {
    rootDelay = 0x00020000;       // 2 s, half of it counts
    rootDispersion = 0x000f0000;  // 15 s: exactly 16 s in all, still passes
  } else if (behaviour == "reference-after-transmit") {
    reference = transmit + (10ULL << 32);
  } else if (behaviour != "short") {
    die("unknown ntp behaviour " + behaviour);
  }

  std::string out;
  out.push_back(static_cast<char>((leap << 6) | (4 << 3) | mode));
  out.push_back(static_cast<char>(stratum));
  out.push_back(req[2]);
  out.push_back(static_cast<char>(-20));
  put32(out, rootDelay);
  put32(out, rootDispersion);
  out += refid;
  put64(out, reference);
  put64(out, origin);
  put64(out, receive);
  put64(out, transmit);
  if (behaviour == "short") out.resize(47);
  return out;
}

// ---- HTTP, TCP and TLS ------------------------------------------------------------------

struct Route {
  bool http = false;
  bool https = false;
  std::string host;
  std::string path;
  std::vector<std::string> action;
};
std::vector<Route> routes;

enum class Kind { DnsUdp, NtpUdp, Http, Https, TcpAccept, TcpHold, Tls };

struct Listener {
  Fd fd;
  Kind kind;
  std::string name;       // "ADDR:PORT", for the log
  std::string behaviour;  // NTP behaviour, or the rcode of a broken DNS server
  SslCtxPtr ctx;
  int delayMs = 0;                  // DNS: each answer waits this long
  std::vector<unsigned> dropTypes;  // DNS: query types that get no answer
};

// A datagram held back until `due` (a DNS server with a delay).
struct Pending {
  std::int64_t due;
  int fd;
  std::string data;
  sockaddr_in to;
};
std::vector<Pending> pending;

const std::map<std::string, unsigned> kQtypes = {{"a", 1}, {"aaaa", 28}, {"txt", 16}};

enum class Phase { ReadRequest, Write, Hold, Slow, Endless, Handshake };

struct Conn {
  Fd fd;
  Kind kind;
  Phase phase;
  std::string name;
  std::string in;
  std::string out;
  std::size_t sent = 0;
  long remaining = 0;  // body bytes still owed by a slow answer
  std::int64_t nextTick = 0;
  SslPtr ssl;
  short events = POLLIN;
  bool done = false;
};

const char* reason(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

void startHttpAnswer(Conn& c) {
  const std::size_t lineEnd = c.in.find("\r\n");
  std::istringstream first(c.in.substr(0, lineEnd));
  std::string method, target, version;
  first >> method >> target >> version;
  std::string host;
  std::size_t pos = lineEnd + 2;
  while (pos < c.in.size()) {
    const std::size_t end = c.in.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    const std::string line = c.in.substr(pos, end - pos);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && lower(line.substr(0, colon)) == "host") {
      host = line.substr(colon + 1);
      while (!host.empty() && host.front() == ' ') host.erase(0, 1);
      if (const std::size_t port = host.find(':'); port != std::string::npos) host.resize(port);
      host = lower(host);
    }
    pos = end + 2;
  }
  const bool https = c.kind == Kind::Https;
  std::vector<std::string> action = {"respond", "404", "-", "not found"};
  for (const auto& r : routes) {
    if ((https ? r.https : r.http) && (r.host == "*" || r.host == host) &&
        (r.path == "*" || r.path == target)) {
      action = r.action;
      break;
    }
  }
  const bool answered = action[0] == "respond" || action[0] == "endless" || action[0] == "slow";
  logLine(fmt::format("{} {} {} {} host {}: {}{}", https ? "https" : "http", c.name,
                      printable(method), printable(target), printable(host), action[0],
                      answered ? " " + printable(action.at(1)) : ""));
  const auto head = [](int code, std::string extra) {
    return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/html\r\nConnection: close\r\n{}\r\n",
                       code, reason(code), extra);
  };
  if (action[0] == "respond") {
    const int code = std::stoi(action.at(1));
    const std::string& body = action.at(3);
    std::string extra = fmt::format("Content-Length: {}\r\n", body.size());
    if (action.at(2) != "-") extra += "Location: " + action[2] + "\r\n";
    c.out = head(code, extra) + body;
    c.phase = Phase::Write;
  } else if (action[0] == "hang") {
    c.phase = Phase::Hold;
  } else if (action[0] == "endless") {
    c.out = head(std::stoi(action.at(1)), "");
    c.phase = Phase::Endless;
  } else if (action[0] == "slow") {
    c.remaining = std::stol(action.at(2));
    c.out = head(std::stoi(action.at(1)), fmt::format("Content-Length: {}\r\n", c.remaining));
    c.phase = Phase::Slow;
  } else {
    die("unknown http action " + action[0]);
  }
}

// Whether an SSL call that returned `r` may be tried again once the socket is ready.
bool sslWouldBlock(const Conn& c, int r) {
  const int err = SSL_get_error(c.ssl.get(), r);
  return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE;
}

// Sends what is queued (inside TLS on an https page); false when the peer is gone.
bool flush(Conn& c) {
  while (c.sent < c.out.size()) {
    if (c.kind == Kind::Https) {
      const int r =
          SSL_write(c.ssl.get(), c.out.data() + c.sent,
                    static_cast<int>(std::min<std::size_t>(c.out.size() - c.sent, 16384)));
      if (r <= 0) return sslWouldBlock(c, r);
      c.sent += static_cast<std::size_t>(r);
      continue;
    }
    const ssize_t n =
        ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    c.sent += static_cast<std::size_t>(n);
  }
  c.out.clear();
  c.sent = 0;
  return true;
}

void stepHandshake(Conn& c) {
  ERR_clear_error();
  const int r = SSL_accept(c.ssl.get());
  if (r == 1) {
    logLine(fmt::format("{} {}: handshake done ({})", c.kind == Kind::Https ? "https" : "tls",
                        c.name, SSL_get_version(c.ssl.get())));
    if (c.kind == Kind::Https) {
      c.phase = Phase::ReadRequest;  // the request comes inside the session
      return;
    }
    SSL_shutdown(c.ssl.get());
    c.done = true;
    return;
  }
  const int err = SSL_get_error(c.ssl.get(), r);
  if (err == SSL_ERROR_WANT_READ) {
    c.events = POLLIN;
  } else if (err == SSL_ERROR_WANT_WRITE) {
    c.events = POLLOUT;
  } else {
    const unsigned long e = ERR_peek_error();
    logLine(fmt::format("{} {}: handshake ended: {}", c.kind == Kind::Https ? "https" : "tls",
                        c.name, e != 0 ? ERR_reason_error_string(e) : "connection closed"));
    c.done = true;
  }
}

// Reads what the peer sent; false at its end or on an error.
bool readInto(Conn& c, bool keep) {
  char buf[4096];
  for (;;) {
    if (c.kind == Kind::Https) {
      const int r = SSL_read(c.ssl.get(), buf, sizeof buf);
      if (r <= 0) return sslWouldBlock(c, r);
      if (keep) c.in.append(buf, static_cast<std::size_t>(r));
      if (c.in.size() > 16384) return false;
      continue;
    }
    const ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (keep) c.in.append(buf, static_cast<std::size_t>(n));
    if (c.in.size() > 16384) return false;
  }
}

void serviceConn(Conn& c, short revents, std::int64_t now) {
  if (c.phase == Phase::Handshake) {
    if (revents != 0) stepHandshake(c);
    if (c.phase != Phase::ReadRequest) return;
    revents = POLLIN;  // the request may have come with the handshake's last flight
  }
  if (c.phase == Phase::ReadRequest) {
    if (revents == 0) return;
    if (!readInto(c, true)) {
      c.done = true;
      return;
    }
    if (c.in.find("\r\n\r\n") != std::string::npos) startHttpAnswer(c);
  }
  if (c.phase == Phase::Hold) {
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !readInto(c, false)) c.done = true;
    return;
  }
  if (c.phase == Phase::Slow || c.phase == Phase::Endless) {
    if ((revents & (POLLHUP | POLLERR)) != 0) {
      c.done = true;
      return;
    }
    if (now >= c.nextTick) {
      if (c.phase == Phase::Slow && c.remaining > 0) {
        c.out.push_back('x');
        --c.remaining;
        c.nextTick = now + 200;
      } else if (c.phase == Phase::Endless) {
        c.out.append(64 * 1024, 'x');
        c.nextTick = now + 20;
      }
    }
    if (!flush(c)) c.done = true;
    return;
  }
  if (c.phase == Phase::Write) {
    if (!flush(c)) c.done = true;
    if (c.out.empty()) {
      if (c.kind == Kind::Https) SSL_shutdown(c.ssl.get());
      c.done = true;
    }
  }
}

struct Config {
  std::vector<Listener> listeners;
};

SslCtxPtr makeServerContext(const std::string& cert, const std::string& key) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) die("SSL_CTX_new");
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), cert.c_str()) != 1) die("loading " + cert);
  if (SSL_CTX_use_PrivateKey_file(ctx.get(), key.c_str(), SSL_FILETYPE_PEM) != 1) {
    die("loading " + key);
  }
  // An https page's answer goes out as send() would: what fits now, the rest when it can.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return ctx;
}

Config readConfig(const std::string& path) {
  std::ifstream file(path);
  if (!file) die("cannot read " + path);
  Config cfg;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::vector<std::string> t;
    for (std::string w; words >> w;) t.push_back(w == "%-" ? std::string() : percentDecode(w));
    if (t.empty() || t[0].starts_with("#")) continue;
    const auto need = [&](std::size_t n) {
      if (t.size() < n) die("too few fields: " + line);
    };
    const std::string& d = t[0];
    if (d == "dns") {
      need(2);
      Listener l{bindSocket(t[1], 53, SOCK_DGRAM), Kind::DnsUdp, t[1] + ":53", "", {}, 0, {}};
      for (std::size_t i = 2; i < t.size(); ++i) {
        if (kRcodes.contains(t[i])) {
          l.behaviour = t[i];
        } else if (t[i] == "delay" && i + 1 < t.size()) {
          l.delayMs = std::stoi(t[++i]);
        } else if (t[i] == "drop" && i + 1 < t.size() && kQtypes.contains(t[i + 1])) {
          l.dropTypes.push_back(kQtypes.at(t[++i]));
        } else {
          die("unknown dns option " + t[i]);
        }
      }
      cfg.listeners.push_back(std::move(l));
    } else if (d == "a" || d == "aaaa") {
      need(3);
      auto& entry = dnsZone[lower(t[1])];
      if (d == "a") {
        std::array<std::uint8_t, 4> b{};
        if (::inet_pton(AF_INET, t[2].c_str(), b.data()) != 1) die("bad A " + t[2]);
        entry.a.push_back(b);
      } else {
        std::array<std::uint8_t, 16> b{};
        if (::inet_pton(AF_INET6, t[2].c_str(), b.data()) != 1) die("bad AAAA " + t[2]);
        entry.aaaa.push_back(b);
      }
    } else if (d == "txt") {
      need(3);
      for (std::size_t i = 2; i < t.size(); ++i) {
        if (t[i].size() > 255) die("character-string longer than 255 bytes");
      }
      dnsZone[lower(t[1])].txt.emplace_back(t.begin() + 2, t.end());
    } else if (d == "rcode") {
      need(3);
      if (!kRcodes.contains(t[2])) die("unknown rcode " + t[2]);
      dnsZone[lower(t[1])].rcode = kRcodes.at(t[2]);
    } else if (d == "silent") {
      need(2);
      dnsZone[lower(t[1])].silent = true;
    } else if (d == "http" || d == "tcp") {
      need(3);
      const int port = std::stoi(t[2]);
      Kind kind = Kind::Http;
      if (d == "tcp") {
        need(4);
        kind = t[3] == "hold" ? Kind::TcpHold : Kind::TcpAccept;
      }
      cfg.listeners.push_back({bindSocket(t[1], port, SOCK_STREAM),
                               kind,
                               fmt::format("{}:{}", t[1], port),
                               "",
                               {},
                               0,
                               {}});
    } else if (d == "route") {
      need(5);
      Route r{false, false, lower(t[2]), t[3], std::vector<std::string>(t.begin() + 4, t.end())};
      std::istringstream schemes(t[1]);
      for (std::string scheme; std::getline(schemes, scheme, ',');) {
        if (scheme == "http") {
          r.http = true;
        } else if (scheme == "https") {
          r.https = true;
        } else {
          die("unknown route scheme " + scheme + ": " + line);
        }
      }
      routes.push_back(std::move(r));
    } else if (d == "tls" || d == "https") {
      need(5);
      const int port = std::stoi(t[2]);
      cfg.listeners.push_back({bindSocket(t[1], port, SOCK_STREAM),
                               d == "tls" ? Kind::Tls : Kind::Https,
                               fmt::format("{}:{}", t[1], port),
                               "",
                               makeServerContext(t[3], t[4]),
                               0,
                               {}});
    } else if (d == "ntp") {
      need(3);
      ntpReply(std::string(48, '\0'), t[2]);  // rejects an unknown behaviour now, not later
      cfg.listeners.push_back(
          {bindSocket(t[1], 123, SOCK_DGRAM), Kind::NtpUdp, t[1] + ":123", t[2], {}, 0, {}});
    } else {
      die("unknown directive: " + line);
    }
  }
  return cfg;
}

void answerDatagram(const Listener& l) {
  for (;;) {
    std::string buf(2048, '\0');
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(l.fd.get(), buf.data(), buf.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) return;
    buf.resize(static_cast<std::size_t>(n));
    std::optional<std::string> reply;
    if (l.kind == Kind::DnsUdp) {
      reply = dnsAnswer(buf, l.behaviour.empty() ? 0 : kRcodes.at(l.behaviour), l.dropTypes);
      if (reply && l.delayMs > 0) {
        pending.push_back({nowMs() + l.delayMs, l.fd.get(), std::move(*reply), from});
        continue;
      }
    } else {
      reply = ntpReply(buf, l.behaviour);
      logLine(fmt::format("ntp {}: {} byte request, {}", l.name, n, l.behaviour));
    }
    if (reply) {
      ::sendto(l.fd.get(), reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from),
               fromLen);
    }
  }
}

void acceptConn(Listener& l, std::vector<std::unique_ptr<Conn>>& conns) {
  for (;;) {
    Fd fd(::accept4(l.fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.get() < 0) return;
    if (l.kind == Kind::TcpAccept) {
      // Closed with a FIN, then what the peer sends is read and dropped until it closes too: a
      // close() with its first bytes unread would answer them with a reset instead, now and
      // then, as the peer's write and the close race.
      ::shutdown(fd.get(), SHUT_WR);
      logLine(fmt::format("tcp {}: accepted and closed", l.name));
      auto c = std::make_unique<Conn>();
      c->fd = std::move(fd);
      c->kind = l.kind;
      c->name = l.name;
      c->phase = Phase::Hold;
      conns.push_back(std::move(c));
      continue;
    }
    auto c = std::make_unique<Conn>();
    c->fd = std::move(fd);
    c->kind = l.kind;
    c->name = l.name;
    c->phase = Phase::ReadRequest;
    if (l.kind == Kind::TcpHold) {
      logLine(fmt::format("tcp {}: accepted, holding", l.name));
      c->phase = Phase::Hold;
    } else if (l.kind == Kind::Tls || l.kind == Kind::Https) {
      c->ssl.reset(SSL_new(l.ctx.get()));
      SSL_set_fd(c->ssl.get(), c->fd.get());
      c->phase = Phase::Handshake;
    }
    conns.push_back(std::move(c));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    logLine("usage: labd CONFIG");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTERM, onStopSignal);
  std::signal(SIGINT, onStopSignal);
  Config cfg = readConfig(argv[1]);
  {
    const std::string ready = "ready\n";
    [[maybe_unused]] auto n = ::write(STDOUT_FILENO, ready.data(), ready.size());
  }

  std::vector<std::unique_ptr<Conn>> conns;
  while (stopRequested == 0) {
    std::vector<pollfd> fds;
    for (const auto& l : cfg.listeners) fds.push_back({l.fd.get(), POLLIN, 0});
    for (const auto& c : conns) {
      short events = POLLIN;
      if (c->phase == Phase::Handshake) events = c->events;
      if (!c->out.empty()) events = static_cast<short>(events | POLLOUT);
      fds.push_back({c->fd.get(), events, 0});
    }
    const int ready = ::poll(fds.data(), fds.size(), 20);
    if (ready < 0 && errno != EINTR) die("poll: " + std::string(std::strerror(errno)));
    const std::int64_t now = nowMs();
    const std::size_t nListeners = cfg.listeners.size();
    const std::size_t nConns = conns.size();
    for (std::size_t i = 0; i < nListeners; ++i) {
      if (ready <= 0 || (fds[i].revents & POLLIN) == 0) continue;
      Listener& l = cfg.listeners[i];
      if (l.kind == Kind::DnsUdp || l.kind == Kind::NtpUdp) {
        answerDatagram(l);
      } else {
        acceptConn(l, conns);
      }
    }
    for (const auto& p : pending) {
      if (p.due <= now) {
        logLine(fmt::format("dns: delayed answer of {} bytes sent", p.data.size()));
        ::sendto(p.fd, p.data.data(), p.data.size(), 0, reinterpret_cast<const sockaddr*>(&p.to),
                 sizeof p.to);
      }
    }
    std::erase_if(pending, [now](const Pending& p) { return p.due <= now; });
    for (std::size_t i = 0; i < nConns; ++i) {
      serviceConn(*conns[i], ready > 0 ? fds[nListeners + i].revents : short{0}, now);
    }
    std::erase_if(conns, [](const auto& c) { return c->done; });
  }
  return 0;
}
