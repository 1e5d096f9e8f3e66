// The elapsed stamp in front of every report line.

#include "core/stamp.h"

#include <fmt/format.h>

#include "logger/duration.h"

namespace nc {

std::string elapsedStamp(std::int64_t elapsedNanoseconds) {
  const auto d = logger::breakdownTimeDuration(elapsedNanoseconds);
  // The largest unit that is not zero picks the form, so the tests must run from days down: 60
  // seconds arrive as one minute and give " 1:00.000 ".
  if (d.days > 0) {
    return fmt::format("{}d {:02}:{:02}:{:02}.{:03} ", d.days, d.hours, d.minutes, d.seconds,
                       d.milliseconds);
  }
  if (d.hours > 0) {
    return fmt::format("{:2}:{:02}:{:02}.{:03} ", d.hours, d.minutes, d.seconds, d.milliseconds);
  }
  if (d.minutes > 0) {
    return fmt::format("{:2}:{:02}.{:03} ", d.minutes, d.seconds, d.milliseconds);
  }
  // The three blanks fill the place of the minutes and their colon.
  return fmt::format("   {:2}.{:03} ", d.seconds, d.milliseconds);
}

}  // namespace nc
