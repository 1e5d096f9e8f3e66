// One NTP exchange over a connected UDP socket, bounded by a deadline.

#include "platform/ntp_client.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/netforms.h"
#include "platform/dialer.h"
#include "platform/fd.h"
#include "platform/os_error.h"
#include "platform/system.h"

namespace nc::platform {
namespace {

// Room for a reply with extension fields or a MAC after its 48-byte header; a longer datagram
// is cut to this size by recv. Only the first 48 bytes are looked at: whatever follows them is
// read and ignored, not told apart.
constexpr std::size_t kReplyBufferSize = 512;

std::string socketAddressText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    return hostPort(host, ntohs(in6.sin6_port));
  }
  const auto& in4 = reinterpret_cast<const sockaddr_in&>(ss);
  ::inet_ntop(AF_INET, &in4.sin_addr, host, sizeof host);
  return hostPort(host, ntohs(in4.sin_port));
}

std::string localAddressText(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return "?";
  return socketAddressText(local);
}

// 64 bits from the kernel's cryptographic source make the transmit stamp a nonce that an
// off-path sender cannot guess (RFC 5905 leaves it opaque to the server, which only echoes it).
// Never block on an unseeded pool: the current time is the fallback.
std::uint64_t requestTransmitTime() {
  std::uint64_t nonce = 0;
  if (::getrandom(&nonce, sizeof nonce, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof nonce)) {
    return nonce;
  }
  return ntp::timestampFromWall(now().wall);
}

std::unexpected<Error> socketFailure(const std::string& operation, int err) {
  return fail(operation, osError(err));
}

}  // namespace

Expected<UdpAddress> UdpAddress::numeric(std::string_view host, std::uint16_t port) {
  UdpAddress address;
  const auto literal = parseIpLiteral(host);
  if (!literal) {
    const bool v6 = host.find(':') != std::string_view::npos;
    return fail(
        fmt::format("address {}: invalid {} address", hostPort(host, port), v6 ? "IPv6" : "IPv4"));
  }
  if (literal->bytes.size() == 16) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address.storage_);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    std::memcpy(&in6.sin6_addr, literal->bytes.data(), 16);
    address.length_ = sizeof in6;
    return address;
  }
  auto& in4 = reinterpret_cast<sockaddr_in&>(address.storage_);
  in4.sin_family = AF_INET;
  in4.sin_port = htons(port);
  std::memcpy(&in4.sin_addr, literal->bytes.data(), 4);
  address.length_ = sizeof in4;
  return address;
}

std::string UdpAddress::text() const { return socketAddressText(storage_); }

Expected<ntp::Packet> queryNtp(const UdpAddress& server, std::chrono::milliseconds timeout) {
  const std::string dial = "dial udp " + server.text();
  UniqueFd fd(::socket(server.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return socketFailure(dial, errno);
  // Connected, so the kernel hands us only datagrams from the server and reports its ICMP
  // port-unreachable as ECONNREFUSED.
  if (::connect(fd.get(), server.get(), server.length()) != 0) return socketFailure(dial, errno);

  const Deadline deadline = Deadline::after(timeout);
  const std::string route = localAddressText(fd.get()) + "->" + server.text();

  const std::uint64_t transmitTime = requestTransmitTime();
  const ntp::PacketBytes request = ntp::encodeRequest(transmitTime);
  const std::int64_t sentNs = monotonicNs();
  for (;;) {
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) >= 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return socketFailure("write udp " + route, err);
    const auto ready = waitFd(fd.get(), POLLOUT, deadline);
    if (!ready) return fail("write udp " + route, ready.error());
    if (*ready == Ready::kTimedOut) return fail("write udp " + route, timedOut());
  }

  std::array<std::uint8_t, kReplyBufferSize> reply{};
  ssize_t received = 0;
  for (;;) {
    received = ::recv(fd.get(), reply.data(), reply.size(), 0);
    if (received >= 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return socketFailure("read udp " + route, err);
    const auto ready = waitFd(fd.get(), POLLIN, deadline);
    if (!ready) return fail("read udp " + route, ready.error());
    if (*ready == Ready::kTimedOut) return fail("read udp " + route, timedOut());
  }
  const std::int64_t elapsedNs = monotonicNs() - sentNs;

  auto packet = ntp::decodeReply(std::span(reply.data(), static_cast<std::size_t>(received)));
  if (!packet) return packet;
  if (auto checked = ntp::checkReply(*packet, transmitTime, elapsedNs); !checked) {
    return std::unexpected(checked.error());
  }
  return packet;
}

}  // namespace nc::platform
