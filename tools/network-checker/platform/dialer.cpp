// TCP connects bounded by a deadline, worded as "dial tcp IP:PORT: CAUSE".

#include "platform/dialer.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/netforms.h"
#include "platform/os_error.h"
#include "platform/system.h"

namespace nc::platform {

// Opens a TCP connection by starting a non-blocking connect and letting waitFd bound the wait for
// its result. Each failure is wrapped in the same "dial tcp" prefix, and UniqueFd closes the
// socket on those returns. Name lookup is not done here: the address must already be an IPv4
// literal.
Expected<UniqueFd> dialTcp(std::string_view ip, int port, const Deadline& deadline) {
  const std::string where = "dial tcp " + hostPort(ip, port);
  const auto literal = parseIpLiteral(ip);
  // Checked before the cast to 16 bits, where 65536 would wrap to port 0.
  if (port < 0 || port > 65535 || !literal || literal->bytes.size() != 4) {
    return fail(where, Error("not an ipv4 address and port"));
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  std::memcpy(&addr.sin_addr, literal->bytes.data(), 4);
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fail(where, Error("socket", osError(errno)));

  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  // An interrupted connect carries on in the background, so it is awaited like one in progress.
  if (errno != EINPROGRESS && errno != EINTR) return fail(where, osError(errno));

  auto ready = waitFd(fd.get(), POLLOUT, deadline);
  if (!ready) return fail(where, ready.error());
  if (*ready == Ready::kTimedOut) {
    return fail(where, timedOutAfter(deadline.budget));
  }
  // Writable only means the attempt has ended; SO_ERROR tells how, with 0 for connected.
  int soError = 0;
  socklen_t len = sizeof soError;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
  if (soError != 0) return fail(where, osError(soError));
  return fd;
}

}  // namespace nc::platform
