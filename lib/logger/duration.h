// Splitting an elapsed time into calendar-free parts, shared by the logger's stamps and the
// network checker's report stamps.
#pragma once

#include <cstdint>

namespace logger {

struct DurationParts {
  std::int64_t days;
  std::int64_t hours;
  std::int64_t minutes;
  std::int64_t seconds;
  std::int64_t milliseconds;
};

// Each part is the remainder of the one before divided by its unit, truncated toward zero;
// the part below a millisecond is dropped. Negative inputs give negative (or zero) parts.
DurationParts breakdownTimeDuration(std::int64_t elapsedNanoseconds);

}  // namespace logger
