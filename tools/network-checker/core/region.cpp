// The region decision from the TXT answers.

#include "core/region.h"

#include <fmt/format.h>

#include "core/escape.h"

namespace nc {

std::string answersText(const std::vector<std::string>& answers) {
  std::string joined;
  for (const auto& a : answers) joined += a;
  return escapeOutside(joined);
}

Expected<std::string> regionFromAnswers(const std::vector<std::string>& answers) {
  // The count is checked before the content, so front() is never called on an empty list, and two
  // answers fail even when each of them is a known one.
  if (answers.size() != 1) {
    return fail(fmt::format("wrong number of answers (expected 1, got {})", answers.size()));
  }
  const std::string& answer = answers.front();
  for (const RegionAnswer& known : kRegionAnswers) {
    // The lengths must match as well, so "europe" does not pass as "eur".
    if (answer == known.answer) return std::string(known.set);
  }
  return fail(
      fmt::format("DNS TXT lookup returned something unexpected: '{}'", escapeOutside(answer)));
}

}  // namespace nc
