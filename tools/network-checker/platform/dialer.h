// TCP connections with one deadline on the monotonic clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "platform/deadline.h"
#include "platform/fd.h"

namespace nc::platform {

// Connects to `ip` (dotted decimal) and `port`, giving up at `deadline`. The socket comes
// back connected and non-blocking. Errors read "dial tcp IP:PORT: CAUSE".
[[nodiscard]] Expected<UniqueFd> dialTcp(std::string_view ip, int port, const Deadline& deadline);

}  // namespace nc::platform
