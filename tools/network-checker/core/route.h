// The default gateway as the kernel's IPv4 routing table (/proc/net/route) gives it.
#pragma once

#include <string_view>

#include "core/netforms.h"
#include "errors/error.h"

namespace nc {

// The gateway column of the table's first route, the line right after the column header,
// whatever that route's destination and flags. The column is hexadecimal in host byte order
// (little-endian here), so "0101A8C0" is 192.168.1.1; a column that is not valid hexadecimal,
// or does not fit in 64 bits, reads as 0.0.0.0.
[[nodiscard]] Expected<IpAddress> parseDefaultGateway(std::string_view routeText);

}  // namespace nc
