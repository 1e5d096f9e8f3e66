// The elapsed stamp read back from a report line.

#include "core/stamp_reading.h"

namespace nc {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` digits (0 for "one to nine") at `at`.
std::optional<std::int64_t> digits(std::string_view s, std::size_t& at, std::size_t count) {
  const std::size_t start = at;
  // Nine digits at most keep the arithmetic in range: even 999999999 days are about 8.6e16
  // milliseconds, well within 64 bits.
  const std::size_t most = count == 0 ? 9 : count;
  std::int64_t v = 0;
  while (at < s.size() && isDigit(s[at]) && at - start < most) v = v * 10 + (s[at++] - '0');
  if (at == start || (count != 0 && at - start != count)) return std::nullopt;
  // A further digit means the number is longer than its field, so "4.0051" is refused instead of
  // being read as 4.005 with a message "1".
  if (at < s.size() && isDigit(s[at])) return std::nullopt;
  return v;
}

// Leaves `at` alone on a mismatch, which lets readStamp try one separator after another at the
// same place.
bool take(std::string_view s, std::size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<LineStamp> readStamp(std::string_view line) {
  std::size_t at = line.find_first_not_of(' ');
  if (at == std::string_view::npos) return std::nullopt;
  // What this number counts is not known yet: a 'd' after it makes it days, a '.' seconds, and a
  // ':' hours or minutes.
  const auto first = digits(line, at, 0);
  if (!first) return std::nullopt;
  std::int64_t ms = 0;
  if (take(line, at, 'd')) {
    if (!take(line, at, ' ')) return std::nullopt;
    const auto h = digits(line, at, 2);
    if (!h || !take(line, at, ':')) return std::nullopt;
    const auto m = digits(line, at, 2);
    if (!m || !take(line, at, ':')) return std::nullopt;
    const auto sec = digits(line, at, 2);
    if (!sec || !take(line, at, '.')) return std::nullopt;
    const auto milli = digits(line, at, 3);
    if (!milli) return std::nullopt;
    // "1d 02:03:04.005" gives 26 hours, 1563 minutes, 93784 seconds and so 93784005.
    ms = (((*first * 24 + *h) * 60 + *m) * 60 + *sec) * 1000 + *milli;
  } else if (take(line, at, ':')) {
    const auto second = digits(line, at, 2);
    if (!second) return std::nullopt;
    // A second colon makes the first number hours: "2:03:04.005" is 7384005, while "3:04.005" is
    // 184005.
    if (take(line, at, ':')) {
      const auto third = digits(line, at, 2);
      if (!third || !take(line, at, '.')) return std::nullopt;
      const auto milli = digits(line, at, 3);
      if (!milli) return std::nullopt;
      ms = ((*first * 60 + *second) * 60 + *third) * 1000 + *milli;
    } else {
      if (!take(line, at, '.')) return std::nullopt;
      const auto milli = digits(line, at, 3);
      if (!milli) return std::nullopt;
      ms = (*first * 60 + *second) * 1000 + *milli;
    }
  } else {
    if (!take(line, at, '.')) return std::nullopt;
    const auto milli = digits(line, at, 3);
    if (!milli) return std::nullopt;
    ms = *first * 1000 + *milli;
  }
  if (at == line.size()) return LineStamp{ms, at};
  if (line[at] != ' ') return std::nullopt;
  // Just one blank is skipped, so any indentation after it stays part of the message.
  return LineStamp{ms, at + 1};
}

}  // namespace nc
