// Default-gateway discovery from the kernel's IPv4 routing table.
#pragma once

#include <cstddef>
#include <string>

#include "core/netforms.h"
#include "errors/error.h"

namespace nc::platform {

inline constexpr const char* kRouteFile = "/proc/net/route";
// Only the first two lines matter; a table larger than this is read no further.
inline constexpr std::size_t kRouteFileCap = 1 << 20;

// The gateway of the first route in `path` (see parseDefaultGateway). Errors: "Can't access
// PATH" when the file cannot be opened, "Can't read PATH" when it cannot be read, and the
// parser's own texts.
[[nodiscard]] Expected<IpAddress> defaultGateway(const std::string& path = kRouteFile);

}  // namespace nc::platform
