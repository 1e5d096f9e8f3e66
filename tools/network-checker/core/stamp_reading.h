// The elapsed stamp read back from the front of a report line: the one reader of what
// core/stamp.h writes, for the tool's own data file (probe_data.cpp) and the explainer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nc {

// A line's stamp: its value in milliseconds, and where the message after its one blank begins
// (the line's end for a stamp alone, whose blank a copy may have lost).
struct LineStamp {
  std::int64_t ms = 0;
  std::size_t messageAt = 0;
};

// The stamp at the start of `line` in any of elapsedStamp's forms ("    4.005 ", " 3:04.005 ",
// " 2:03:04.005 ", "1d 02:03:04.005 "), the blanks in front of it lost or not; none when the
// line does not begin with a whole stamp followed by a blank or the line's end.
std::optional<LineStamp> readStamp(std::string_view line);

}  // namespace nc
