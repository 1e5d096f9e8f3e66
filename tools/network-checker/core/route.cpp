// The default gateway read from the routing table's text.

#include "core/route.h"

#include <cstdint>
#include <optional>

namespace nc {
namespace {

// The next line of `text` from `pos`, without its line feed or a carriage return before it;
// nothing when no line is left. A last line without a line feed still counts when not empty.
std::optional<std::string_view> nextLine(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  const std::size_t end = text.find('\n', pos);
  std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
  pos = end == std::string_view::npos ? text.size() : end + 1;
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::optional<std::uint64_t> parseHex64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    int d = 0;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (v > (UINT64_MAX >> 4)) return std::nullopt;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}

}  // namespace

Expected<IpAddress> parseDefaultGateway(std::string_view routeText) {
  std::size_t pos = 0;
  if (!nextLine(routeText, pos)) return fail("Failed to parse linux route file");
  const auto route = nextLine(routeText, pos);
  if (!route) return fail("Invalid linux route file");

  // Fields are split at every tab, so empty fields count.
  std::string_view gatewayField;
  std::size_t start = 0;
  for (int field = 0; field < 3; ++field) {
    const std::size_t tab = route->find('\t', start);
    if (field < 2 && tab == std::string_view::npos) return fail("Invalid linux route file");
    if (field == 2)
      gatewayField = route->substr(start, tab == std::string_view::npos ? tab : tab - start);
    start = tab + 1;
  }

  const std::uint64_t v = parseHex64(gatewayField).value_or(0);
  IpAddress gw;
  for (int i = 0; i < 4; ++i) gw.bytes.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
  return gw;
}

}  // namespace nc
