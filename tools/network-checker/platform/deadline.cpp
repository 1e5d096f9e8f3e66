// Deadlines, the one wait on a descriptor, the SIGPIPE guard.

#include "platform/deadline.h"

#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/os_error.h"
#include "platform/system.h"

namespace nc::platform {

// Turns a time budget into an absolute nanosecond point and waits on descriptors against it.
// waitFd works out the time left anew before each poll, and pollMs makes whole milliseconds of it,
// so 1'500'000 ns becomes 2. The guard's destructor depends on the mask and pending state its
// constructor saved.
int pollMs(std::int64_t leftNs) {
  if (leftNs <= 0) return 0;
  // The cap of 2^30 ms, about 12 days, fits an int; a longer wait just polls again in waitFd.
  return static_cast<int>(
      std::min<std::int64_t>((leftNs + 999'999) / 1'000'000, std::int64_t{1} << 30));
}

Deadline Deadline::after(std::chrono::milliseconds budget) {
  return Deadline{monotonicNs() + std::chrono::nanoseconds(budget).count(), budget};
}

Deadline Deadline::never() {
  return Deadline{std::numeric_limits<std::int64_t>::max(), std::chrono::milliseconds::max()};
}

std::string budgetText(std::chrono::milliseconds budget) {
  if (budget.count() % 1000 == 0) return fmt::format("{}s", budget.count() / 1000);
  return fmt::format("{}ms", budget.count());
}

Error timedOutAfter(std::chrono::milliseconds budget) {
  return Error("i/o timeout after " + budgetText(budget), ErrorKind::kTimeout);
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
  // Consumed before the mask is restored, since unblocking a pending SIGPIPE would deliver it. One
  // that was pending before the guard is left alone.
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
    pollfd pfd{fd, events, 0};
    const int n = ::poll(&pfd, 1, pollMs(leftNs));
    if (n > 0) return Ready::kReady;
    // A poll that returns 0 or is interrupted loops, so only the clock check above declares a
    // time-out.
    if (n < 0 && errno != EINTR) return fail("poll", osError(errno));
  }
}

}  // namespace nc::platform
