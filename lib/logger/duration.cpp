// The logger's duration texts.

#include "logger/duration.h"

namespace logger {

// Peels units off from days down, keeping each remainder for the next smaller unit, so the steps
// must stay largest first: 93784005000000 ns gives 1 day, 2 h, 3 min, 4 s, 5 ms.
DurationParts breakdownTimeDuration(std::int64_t elapsed) {
  constexpr std::int64_t kDay = 86400000000000;
  constexpr std::int64_t kHour = 3600000000000;
  constexpr std::int64_t kMinute = 60000000000;
  constexpr std::int64_t kSecond = 1000000000;
  constexpr std::int64_t kMillisecond = 1000000;

  DurationParts d{};
  d.days = elapsed / kDay;
  elapsed %= kDay;
  d.hours = elapsed / kHour;
  elapsed %= kHour;
  d.minutes = elapsed / kMinute;
  elapsed %= kMinute;
  d.seconds = elapsed / kSecond;
  elapsed %= kSecond;
  d.milliseconds = elapsed / kMillisecond;
  return d;
}

}  // namespace logger
