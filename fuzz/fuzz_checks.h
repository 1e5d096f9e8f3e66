// Checks shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzcheck {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// Every byte is printable ASCII, as every text bound for the report must be.
inline bool printable(std::string_view s) {
  for (const char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Undoes the report's escaping ("\\" and "\xNN" with two lower-case hex digits, the only form
// it writes); aborts on a malformed escape.
inline std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    check(i + 1 < s.size());
    if (s[i + 1] == '\\') {
      out += '\\';
      ++i;
      continue;
    }
    check(s[i + 1] == 'x' && i + 3 < s.size());
    for (const char h : s.substr(i + 2, 2)) check((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f'));
    out += static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16));
    i += 3;
  }
  return out;
}

}  // namespace fuzzcheck
