// The latest representable instant, the day-count pattern, the generator's seeding.

#include "sink/misc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "sink/sink.h"

namespace sink {
namespace {

TEST(TimeMaxValue, LatestSecondsAndNanoseconds) {
  // Called here so the test passes when run alone; a repeated call only sets the same values.
  initMisc();
  EXPECT_EQ(TimeMaxValue().seconds, 9223371974719179007);
  EXPECT_EQ(TimeMaxValue().nanoseconds, 999999999);
  EXPECT_EQ(TimeMaxValue().zone, "Local");
}

TEST(DaysRegex, FindsADayCountAnywhere) {
  initMisc();
  struct Case {
    const char* text;
    bool found;
  };
  // In "2w10d4h" the search finds "10d" in the middle. "d" lacks the required digit, and "12D"
  // fails because the pattern is case-sensitive.
  for (const Case& c : std::vector<Case>{{"3d", true},
                                         {"1h30m", false},
                                         {"2w10d4h", true},
                                         {"d", false},
                                         {"12D", false},
                                         {"", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(std::regex_search(c.text, daysRegex()), c.found);
  }
}

TEST(Quote, EscapesLikeAQuotedStringLiteral) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The control-byte case gives its length explicitly, as the leading zero byte would otherwise
  // end the string. In the last case 0xa0 is too high to follow 0xed, so the first byte is escaped
  // alone, and the other two are then stray continuation bytes: three escapes in all.
  const std::vector<Case> cases = {
      {"10.0.0.0/8", "\"10.0.0.0/8\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\n\r\a\b\f\v", "\"\\t\\n\\r\\a\\b\\f\\v\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},       // well-formed UTF-8 passes
      {"\xff\xc3", "\"\\xff\\xc3\""},           // stray and truncated bytes do not
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate is not well-formed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(quote(c.text), c.want);
  }
}

TEST(Random, SameSeedSameDraws) {
  seedRandom(42);
  const std::uint64_t a = randomUint64();
  const std::uint64_t b = randomUint64();
  // Seeding again must restart the sequence from its beginning, whatever was drawn before.
  seedRandom(42);
  EXPECT_EQ(randomUint64(), a);
  EXPECT_EQ(randomUint64(), b);
  // Without this a generator that returned one constant would satisfy both equalities above.
  EXPECT_NE(a, b);
  // Draws leave the recorded seed alone.
  EXPECT_EQ(randomSeed(), 42);
}

TEST(StartUp, BuildsEveryValueAndSeedsFromTheWallClock) {
  // A known old seed: if startUp() did not seed, randomSeed() would still be 0 and fall below the
  // lower bound.
  seedRandom(0);
  // Same clock and unit as seedRandomFromClock(), so the readings compare directly with the seed.
  const auto nanos = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const auto before = nanos();
  startUp();
  const auto after = nanos();
  EXPECT_EQ(TimeMaxValue().seconds, 9223371974719179007);
  EXPECT_TRUE(std::regex_search("7d", daysRegex()));
  EXPECT_EQ(privateIPBlocks().size(), 8u);
  // The seed must lie between the readings taken around the call, which holds as long as the wall
  // clock is not set back meanwhile.
  EXPECT_GE(randomSeed(), before);
  EXPECT_LE(randomSeed(), after);
}

}  // namespace
}  // namespace sink
