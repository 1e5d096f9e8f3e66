// Odds and ends of the library: the latest representable instant, the day-count pattern of
// duration texts, quoting of texts for messages, and the process-wide pseudo-random generator.
#pragma once

#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

namespace sink {

// An instant as seconds and nanoseconds since the Unix epoch, with the name of its zone.
struct Instant {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
  std::string zone;

  bool operator==(const Instant&) const = default;
};

// The latest instant that a signed 64-bit count of seconds from 0001-01-01 00:00:00 UTC can
// hold, with the largest nanosecond, in the local zone. It lies far beyond what a 64-bit count
// of nanoseconds can reach, hence seconds and nanoseconds apart. Set by initMisc().
const Instant& TimeMaxValue();

// "[0-9]+d", unanchored: a count of days in a duration text. Set by initMisc().
const std::regex& daysRegex();

// Start-up step: sets TimeMaxValue() and compiles daysRegex().
void initMisc();

// `text` in double quotes with the escapes of a quoted string literal: \" \\ \a \b \f \n \r \t
// \v, "\xNN" for other control bytes and for bytes that are not part of well-formed UTF-8.
std::string quote(std::string_view text);

// The process-wide pseudo-random generator. Every call locks, so any thread may draw.
void seedRandom(std::int64_t seed);
std::uint64_t randomUint64();
// The seed of the last seedRandom() call (0 before any).
std::int64_t randomSeed();

// Start-up step: seeds the generator with the wall clock as nanoseconds since the Unix epoch,
// so draws differ from run to run.
void seedRandomFromClock();

}  // namespace sink
