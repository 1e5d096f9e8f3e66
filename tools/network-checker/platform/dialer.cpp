#include "platform/dialer.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/system.h"

namespace nc::platform {

Deadline Deadline::after(std::chrono::milliseconds budget) {
  return Deadline{monotonicNs() + std::chrono::nanoseconds(budget).count(), budget};
}

std::string budgetText(std::chrono::milliseconds budget) {
  if (budget.count() % 1000 == 0) return fmt::format("{}s", budget.count() / 1000);
  return fmt::format("{}ms", budget.count());
}

SigpipeGuard::SigpipeGuard() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe, &old_);
}

SigpipeGuard::~SigpipeGuard() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
    const timespec zero{};
    sigtimedwait(&pipe, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

Expected<Ready> waitFd(int fd, short events, const Deadline& deadline) {
  for (;;) {
    const std::int64_t leftNs = deadline.atNs - monotonicNs();
    if (leftNs <= 0) return Ready::kTimedOut;
    // Rounded up, so the wait never ends just short of the deadline and spins.
    const auto ms = static_cast<int>(
        std::min<std::int64_t>((leftNs + 999'999) / 1'000'000, std::int64_t{1} << 30));
    pollfd pfd{fd, events, 0};
    const int n = ::poll(&pfd, 1, ms);
    if (n > 0) return Ready::kReady;
    if (n < 0 && errno != EINTR) return fail("poll: " + errnoText(errno));
  }
}

Expected<UniqueFd> dialTcp(std::string_view ip, int port, const Deadline& deadline) {
  const std::string where = fmt::format("dial tcp {}:{}", ip, port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (port < 0 || port > 65535 ||
      ::inet_pton(AF_INET, std::string(ip).c_str(), &addr.sin_addr) != 1) {
    return fail(where, Error("not an ipv4 address and port"));
  }
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fail(where, Error("socket: " + errnoText(errno)));

  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (errno != EINPROGRESS && errno != EINTR) return fail(where, Error(errnoText(errno)));

  auto ready = waitFd(fd.get(), POLLOUT, deadline);
  if (!ready) return fail(where, ready.error());
  if (*ready == Ready::kTimedOut) {
    return fail(where, Error("i/o timeout after " + budgetText(deadline.budget)));
  }
  int soError = 0;
  socklen_t len = sizeof soError;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
  if (soError != 0) return fail(where, Error(errnoText(soError)));
  return fd;
}

}  // namespace nc::platform
