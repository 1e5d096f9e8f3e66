// The route-file parser against a reference reading of the rule: the gateway is the third
// tab-separated field of the second line, as hexadecimal (0 when it is not hexadecimal or does
// not fit in 64 bits), its low 32 bits least significant byte first. Also: nothing after the
// second line's end changes the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/route.h"
#include "fuzz_checks.h"

namespace {

// Where the n-th line (0-based) of `text` starts and ends, without its line feed; nothing when
// the text has no such line. A last line without a line feed counts only when not empty.
struct Span {
  std::size_t begin;
  std::size_t end;  // the line feed's position, or the text's size
  bool hasFeed;
};

std::optional<Span> lineAt(std::string_view text, int n) {
  std::size_t begin = 0;
  for (int i = 0;; ++i) {
    if (begin >= text.size()) return std::nullopt;
    const std::size_t feed = text.find('\n', begin);
    const Span span{begin, feed == std::string_view::npos ? text.size() : feed,
                    feed != std::string_view::npos};
    if (i == n) return span;
    if (!span.hasFeed) return std::nullopt;
    begin = feed + 1;
  }
}

std::vector<std::string_view> splitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

std::uint64_t hexOrZero(std::string_view s) {
  if (s.empty()) return 0;
  for (const char c : s) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return 0;
  }
  const std::size_t nonZero = s.find_first_not_of('0');
  if (nonZero == std::string_view::npos) return 0;
  s.remove_prefix(nonZero);
  if (s.size() > 16) return 0;  // more than 64 bits
  return std::stoull(std::string(s), nullptr, 16);
}

using fuzzcheck::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = nc::parseDefaultGateway(text);

  const auto header = lineAt(text, 0);
  const auto route = lineAt(text, 1);
  if (!header) {
    check(!result && result.error().text() == "Failed to parse linux route file");
    return 0;
  }
  if (!route) {
    check(!result && result.error().text() == "Invalid linux route file");
    return 0;
  }

  std::string_view line = text.substr(route->begin, route->end - route->begin);
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto fields = splitTabs(line);
  if (fields.size() < 3) {
    check(!result && result.error().text() == "Invalid linux route file");
  } else {
    check(result.has_value());
    const std::uint64_t v = hexOrZero(fields[2]);
    const std::vector<std::uint8_t> want{
        static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
        static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    check(result->bytes == want);
  }

  // Whatever follows the second line's feed is never read.
  if (route->hasFeed) {
    const std::string_view cut = text.substr(0, route->end + 1);
    const auto again = nc::parseDefaultGateway(cut);
    check(again.has_value() == result.has_value());
    if (result) check(again->bytes == result->bytes);
    if (!result) check(again.error().text() == result.error().text());
  }
  return 0;
}
