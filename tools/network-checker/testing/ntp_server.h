// Test helpers: UDP sockets on loopback and a one-shot NTP server with a scripted answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "core/ntp.h"
#include "platform/fd.h"

namespace nc::testkit {

using Bytes = std::vector<std::uint8_t>;

// A UDP socket on loopback; port 0 takes whatever port the kernel gives.
struct BoundSocket {
  platform::UniqueFd fd;
  std::uint16_t port = 0;

  static std::optional<BoundSocket> open(int family, std::uint16_t port = 0) {
    BoundSocket s{platform::UniqueFd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0))};
    if (!s.fd) return std::nullopt;
    sockaddr_storage ss{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(ss);
      in6.sin6_family = AF_INET6;
      in6.sin6_addr = in6addr_loopback;
      in6.sin6_port = htons(port);
      length = sizeof in6;
    } else {
      auto& in4 = reinterpret_cast<sockaddr_in&>(ss);
      in4.sin_family = AF_INET;
      in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      in4.sin_port = htons(port);
      length = sizeof in4;
    }
    if (::bind(s.fd.get(), reinterpret_cast<sockaddr*>(&ss), length) != 0) return std::nullopt;
    if (::getsockname(s.fd.get(), reinterpret_cast<sockaddr*>(&ss), &length) != 0) {
      return std::nullopt;
    }
    s.port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(ss).sin6_port
                                      : reinterpret_cast<sockaddr_in&>(ss).sin_port);
    return s;
  }
};

// Answers one request with whatever `respond` makes of it, and keeps the request. Gives up after
// a few seconds so that a client that never sends cannot hang the test.
class FakeNtpServer {
 public:
  using Responder = std::function<Bytes(const Bytes& request)>;

  explicit FakeNtpServer(Responder respond, int family = AF_INET, std::uint16_t port = 0)
      : socket_(BoundSocket::open(family, port)) {
    if (!socket_) return;
    thread_ = std::thread([this, respond = std::move(respond)] {
      pollfd pfd{socket_->fd.get(), POLLIN, 0};
      if (::poll(&pfd, 1, 5000) != 1) return;
      Bytes buf(1024);
      sockaddr_storage peer{};
      socklen_t peerLength = sizeof peer;
      const ssize_t n = ::recvfrom(socket_->fd.get(), buf.data(), buf.size(), 0,
                                   reinterpret_cast<sockaddr*>(&peer), &peerLength);
      if (n < 0) return;
      buf.resize(static_cast<std::size_t>(n));
      request_ = buf;
      const Bytes reply = respond(buf);
      ::sendto(socket_->fd.get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer),
               peerLength);
    });
  }
  ~FakeNtpServer() {
    if (thread_.joinable()) thread_.join();
  }

  bool ok() const { return socket_.has_value(); }
  std::uint16_t port() const { return socket_->port; }
  // The request as received; read only after the query returned.
  const Bytes& request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  std::optional<BoundSocket> socket_;
  Bytes request_;
  std::thread thread_;
};

inline constexpr std::uint64_t kSecond = std::uint64_t{1} << 32;
inline constexpr std::uint64_t kNow = 0xe3a1b2c3'40000000;

// A healthy server's answer to `request`: it echoes the request's transmit stamp as origin.
inline ntp::Packet healthyAnswer(const Bytes& request) {
  ntp::Packet p;
  p.version = 4;
  p.mode = ntp::kModeServer;
  p.stratum = 2;
  p.referenceId = {127, 0, 0, 1};
  p.referenceTime = kNow - 30 * kSecond;
  p.receiveTime = kNow - 100;
  p.transmitTime = kNow;
  if (request.size() >= ntp::kPacketSize) {
    const auto echoed = ntp::decodeReply(request);
    if (echoed) p.originTime = echoed->transmitTime;
  }
  return p;
}

inline Bytes bytesOf(const ntp::Packet& p) {
  const ntp::PacketBytes b = ntp::encode(p);
  return Bytes(b.begin(), b.end());
}

}  // namespace nc::testkit
