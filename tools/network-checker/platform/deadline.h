// Deadlines on the monotonic clock and the one wait that every socket goes through: each wait
// of the tool is bounded by a deadline chosen once by its caller and never restarted.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "errors/error.h"

namespace nc::platform {

// A point on the monotonic clock, chosen once by the caller, and the budget it was chosen
// from (for the wording of a time-out).
struct Deadline {
  std::int64_t atNs;
  std::chrono::milliseconds budget;

  static Deadline after(std::chrono::milliseconds budget);
  // No deadline: a wait for the user, who may take as long as they like.
  static Deadline never();
};

// "15s" for whole seconds, "250ms" otherwise.
std::string budgetText(std::chrono::milliseconds budget);

// The one wording of a probe's deadline that passed: "i/o timeout after 15s".
Error timedOutAfter(std::chrono::milliseconds budget);

enum class Ready { kReady, kTimedOut };

// Waits until `fd` reports one of `events` (poll flags) or `deadline` passes; an interrupted
// wait goes on towards the same deadline. Errors and hang-ups count as ready: the next call on
// the descriptor reports them.
[[nodiscard]] Expected<Ready> waitFd(int fd, short events, const Deadline& deadline);

// Blocks SIGPIPE on this thread while alive, so that writing to a peer that has reset gives
// EPIPE instead of ending the process; a SIGPIPE raised meanwhile is consumed before the old
// mask returns. The process-wide disposition stays the default, which the console relies on.
class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_{};
  bool wasPending_ = false;
};

// The milliseconds a poll() may wait for `leftNs` nanoseconds: rounded up, so that a wait
// never ends just short of its deadline and spins, and capped to what poll() takes.
int pollMs(std::int64_t leftNs);

}  // namespace nc::platform
