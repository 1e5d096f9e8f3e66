// The elapsed stamp in front of every report line.
#pragma once

#include <cstdint>
#include <string>

namespace nc {

// The stamp for `elapsedNanoseconds` since the run began, always ending with one blank, its
// leading number padded with blanks to two places: "    4.005 " within the first minute,
// " 3:04.005 " within the first hour (ten characters both), then " 2:03:04.005 " within the
// first day, and "1d 02:03:04.005 " with as many digits of days as needed.
std::string elapsedStamp(std::int64_t elapsedNanoseconds);

}  // namespace nc
