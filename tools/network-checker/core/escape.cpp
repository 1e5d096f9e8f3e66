// Outside bytes made printable, bounded names, library error strings in the report's manner.

#include "core/escape.h"

#include <cctype>

namespace nc {

std::string escapeOutside(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b <= 0x7e) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0x0f];
    }
  }
  return out;
}

std::string escapeBounded(std::string_view bytes, std::size_t maxBytes) {
  std::string text = escapeOutside(bytes.substr(0, maxBytes));
  if (bytes.size() > maxBytes) text += "...";
  return text;
}

std::string libraryText(std::string_view text) {
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  std::string out(text);
  // Only a capital that starts an ordinary word goes: "OpenSSL", "GnuTLS" and "SSL" keep theirs.
  bool name = false;
  for (std::size_t i = 1; i < out.size() && std::isalnum(static_cast<unsigned char>(out[i])) != 0;
       ++i) {
    name = name || std::isupper(static_cast<unsigned char>(out[i])) != 0;
  }
  if (!out.empty() && !name) {
    out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  }
  return escapeOutside(out);
}

}  // namespace nc
