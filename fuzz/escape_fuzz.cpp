// Escaping of outside bytes: the result is printable ASCII only and decodes back to the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/escape.h"

namespace {

std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '\\') {
      out += '\\';
      i += 1;
      continue;
    }
    if (i + 3 >= s.size()) std::abort();  // a cut-off escape
    if (s[i + 1] != 'x') std::abort();
    out += static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16));
    i += 3;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string escaped = nc::escapeOutside(in);
  for (const char c : escaped) {
    if (c < 0x20 || c > 0x7e) std::abort();
  }
  if (unescape(escaped) != in) std::abort();
  return 0;
}
