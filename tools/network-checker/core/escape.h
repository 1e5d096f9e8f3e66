// Outside bytes (DNS answers, page bodies, certificate names) on their way into a report line.
#pragma once

#include <string>
#include <string_view>

namespace nc {

// Every byte outside printable ASCII (0x20 to 0x7E) becomes "\xNN" (two lower-case hex digits)
// and the backslash becomes "\\", so the text can neither break a line nor drive a terminal.
std::string escapeOutside(std::string_view bytes);

}  // namespace nc
