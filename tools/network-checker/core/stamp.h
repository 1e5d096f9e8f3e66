// The elapsed stamp in front of every report line.
#pragma once

#include <cstdint>
#include <string>

namespace nc {

// The stamp for `elapsedNanoseconds` since the run began, always ending with one blank:
// "   ss.mmm " or "mm:ss.mmm " within the first hour (ten characters both), then
// "hh:mm:ss.mmm " and "Nd hh:mm:ss.mmm ".
std::string elapsedStamp(std::int64_t elapsedNanoseconds);

}  // namespace nc
