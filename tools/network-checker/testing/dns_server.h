// A scripted DNS server on 127.0.0.1 for resolver tests: UDP and TCP on one port number, one
// answer per question as the script says, run on a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/dns_message.h"
#include "platform/fd.h"

namespace nc::testkit {

// Record types and codes of RFC 1035, as the resolver names them; AAAA (RFC 3596) for names
// that have IPv6 addresses only.
using dns::kNoError;
using dns::kNxDomain;
using dns::kRefused;
using dns::kServFail;
using dns::kTypeA;
using dns::kTypeCname;
using dns::kTypeTxt;
inline constexpr std::uint16_t kTypeAaaa = 28;

struct DnsRecord {
  std::uint16_t type;
  std::string rdata;
};

struct DnsReply {
  int rcode = kNoError;
  std::vector<DnsRecord> answers;
  bool silent = false;           // send nothing at all
  bool truncateOverUdp = false;  // over UDP: TC set, no answers; TCP gets the whole reply

  static DnsReply code(int rcode) {
    DnsReply r;
    r.rcode = rcode;
    return r;
  }
  static DnsReply records(std::vector<DnsRecord> rrs) {
    DnsReply r;
    r.answers = std::move(rrs);
    return r;
  }
  static DnsReply silence() {
    DnsReply r;
    r.silent = true;
    return r;
  }
};

inline DnsRecord aRecord(const char* dotted) {
  in_addr a{};
  ::inet_pton(AF_INET, dotted, &a);
  return {kTypeA, std::string(reinterpret_cast<const char*>(&a), 4)};
}

// One TXT record made of the given character-strings (each under 256 bytes).
inline DnsRecord txtRecord(std::vector<std::string> strings) {
  std::string rdata;
  for (const auto& s : strings) {
    rdata += static_cast<char>(s.size());
    rdata += s;
  }
  return {kTypeTxt, rdata};
}

inline std::string encodeName(std::string_view dotted) {
  std::string out;
  while (!dotted.empty()) {
    const auto dot = dotted.find('.');
    const auto label = dotted.substr(0, dot);
    out += static_cast<char>(label.size());
    out += label;
    dotted = dot == std::string_view::npos ? std::string_view{} : dotted.substr(dot + 1);
  }
  out += '\0';
  return out;
}

inline DnsRecord cnameRecord(std::string_view target) { return {kTypeCname, encodeName(target)}; }

class FakeDnsServer {
 public:
  // Called with the question's name (lower case, no final dot) and type.
  using Script = std::function<DnsReply(const std::string& name, std::uint16_t type)>;

  explicit FakeDnsServer(Script script) : script_(std::move(script)) {
    // The same port number for UDP and TCP, as a DNS server has; retried if TCP's is taken.
    for (int attempt = 0; attempt < 20 && !tcp_; ++attempt) {
      udp_ = bound(SOCK_DGRAM, 0);
      tcp_ = bound(SOCK_STREAM, port_ = localPort(udp_.get()));
    }
    ::listen(tcp_.get(), 8);
    int fds[2];
    if (::pipe(fds) == 0) {
      stopRead_.reset(fds[0]);
      stopWrite_.reset(fds[1]);
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDnsServer() {
    const char b = 0;
    (void)::write(stopWrite_.get(), &b, 1);
    thread_.join();
  }
  FakeDnsServer(const FakeDnsServer&) = delete;
  FakeDnsServer& operator=(const FakeDnsServer&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int udpQueries() const { return udpQueries_; }
  int tcpQueries() const { return tcpQueries_; }

 private:
  static platform::UniqueFd bound(int type, std::uint16_t port) {
    platform::UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      return platform::UniqueFd();
    return fd;
  }
  static std::uint16_t localPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  static void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
  }

  // The reply to `query`, or nothing when the script says to stay silent or the query is bad.
  std::string answer(const std::string& query, bool overUdp) {
    if (query.size() < 12) return {};
    std::size_t at = 12;
    std::string name;
    while (at < query.size() && query[at] != 0) {
      const auto len = static_cast<unsigned char>(query[at]);
      if (at + 1 + len > query.size()) return {};
      if (!name.empty()) name += '.';
      for (std::size_t i = 0; i < len; ++i) {
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(query[at + 1 + i])));
      }
      at += 1 + len;
    }
    if (at + 5 > query.size()) return {};
    const std::size_t questionEnd = at + 5;
    const auto type = static_cast<std::uint16_t>(static_cast<unsigned char>(query[at + 1]) << 8 |
                                                 static_cast<unsigned char>(query[at + 2]));
    const DnsReply reply = script_(name, type);
    if (reply.silent) return {};
    const bool truncate = overUdp && reply.truncateOverUdp;

    std::string out = query.substr(0, 2);  // the id
    const auto rd = static_cast<unsigned char>(query[2]) & 0x01;
    out += static_cast<char>(0x80 | rd | (truncate ? 0x02 : 0));  // QR, RD copied, TC
    out += static_cast<char>(0x80 | reply.rcode);                 // RA, RCODE
    put16(out, 1);
    put16(out, truncate ? 0 : static_cast<std::uint32_t>(reply.answers.size()));
    put16(out, 0);
    put16(out, 0);
    out += query.substr(12, questionEnd - 12);
    if (truncate) return out;
    for (const auto& rr : reply.answers) {
      out += "\xc0\x0c";  // the question's name
      put16(out, rr.type);
      put16(out, 1);  // IN
      put16(out, 0);
      put16(out, 60);  // TTL
      put16(out, static_cast<std::uint32_t>(rr.rdata.size()));
      out += rr.rdata;
    }
    return out;
  }

  void serve() {
    std::vector<platform::UniqueFd> conns;
    for (;;) {
      std::vector<pollfd> fds{
          {stopRead_.get(), POLLIN, 0}, {udp_.get(), POLLIN, 0}, {tcp_.get(), POLLIN, 0}};
      for (const auto& c : conns) fds.push_back({c.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents & POLLIN) {
        char buf[4096];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(udp_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n > 0) {
          ++udpQueries_;
          const std::string out = answer(std::string(buf, static_cast<std::size_t>(n)), true);
          if (!out.empty()) {
            ::sendto(udp_.get(), out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     len);
          }
        }
      }
      if (fds[2].revents & POLLIN) conns.emplace_back(::accept4(tcp_.get(), nullptr, nullptr, 0));
      for (std::size_t i = 3; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        // One length-prefixed query per read is all c-ares sends here.
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 2) {
          conns[i - 3].reset();
          continue;
        }
        ++tcpQueries_;
        const std::string reply =
            answer(std::string(buf + 2, static_cast<std::size_t>(n - 2)), false);
        if (reply.empty()) continue;
        std::string framed;
        put16(framed, static_cast<std::uint32_t>(reply.size()));
        framed += reply;
        (void)::send(fds[i].fd, framed.data(), framed.size(), MSG_NOSIGNAL);
      }
      std::erase_if(conns, [](const platform::UniqueFd& c) { return !c; });
    }
  }

  Script script_;
  platform::UniqueFd udp_;
  platform::UniqueFd tcp_;
  std::uint16_t port_ = 0;
  platform::UniqueFd stopRead_;
  platform::UniqueFd stopWrite_;
  std::atomic<int> udpQueries_{0};
  std::atomic<int> tcpQueries_{0};
  std::thread thread_;
};

}  // namespace nc::testkit
