// Outside bytes (DNS answers, page bodies, certificate names) on their way into a report line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nc {

// Every byte outside printable ASCII (0x20 to 0x7E) becomes "\xNN" (two lower-case hex digits)
// and the backslash becomes "\\", so the text can neither break a line nor drive a terminal.
std::string escapeOutside(std::string_view bytes);

// At most `maxBytes` of `bytes`, escaped, with "..." after them only when something was cut:
// for outside names (certificate subjects) that may be of any length.
std::string escapeBounded(std::string_view bytes, std::size_t maxBytes);

// A library's error string in the report's manner: no line end, final period or blank; a
// lower-case first letter unless the first word is an acronym or a name with a capital inside
// ("Could not ..." reads "could not ...", "SSL ..." and "OpenSSL ..." stay); outside bytes in it
// (a host name from a redirect, say) escaped.
std::string libraryText(std::string_view text);

}  // namespace nc
