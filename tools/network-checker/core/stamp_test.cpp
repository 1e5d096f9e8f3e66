// The elapsed stamp's four forms at their boundaries, and the stamp read back from a line.

#include "core/stamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/stamp_reading.h"

namespace nc {
namespace {

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kS = 1000 * kMs;
constexpr std::int64_t kMin = 60 * kS;
constexpr std::int64_t kH = 60 * kMin;
constexpr std::int64_t kDay = 24 * kH;
constexpr std::int64_t kTenthMs = kMs / 10;

TEST(ElapsedStamp, FormsAndBoundaries) {
  struct Case {
    std::int64_t ns;
    std::string want;
  } cases[] = {
      {0, "    0.000 "},
      {4 * kS + 5 * kMs, "    4.005 "},
      {kS + 999 * kMs + 900000, "    1.999 "},  // truncated, never rounded
      {60 * kS - kTenthMs, "   59.999 "},
      {60 * kS, " 1:00.000 "},
      {3 * kMin + 4 * kS + 5 * kMs, " 3:04.005 "},
      {kH - kTenthMs, "59:59.999 "},
      {kH, " 1:00:00.000 "},
      {2 * kH + 3 * kMin + 4 * kS + 5 * kMs, " 2:03:04.005 "},
      {kDay - kTenthMs, "23:59:59.999 "},
      {kDay, "1d 00:00:00.000 "},
      {kDay + 2 * kH + 3 * kMin + 4 * kS + 5 * kMs, "1d 02:03:04.005 "},
      {10 * kDay, "10d 00:00:00.000 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(elapsedStamp(c.ns), c.want);
  }
}

// Every form the printer writes reads back as the milliseconds it stands for, the message
// beginning after its one blank; also with the blanks in front lost (a copy's trimming) and
// with nothing after it (a separator line that lost its blank).
TEST(ReadStamp, ReadsBackEveryFormThePrinterWrites) {
  const std::int64_t values[] = {0,
                                 4 * kS + 5 * kMs,
                                 60 * kS - kMs,
                                 60 * kS,
                                 3 * kMin + 4 * kS + 5 * kMs,
                                 kH - kMs,
                                 kH,
                                 2 * kH + 3 * kMin + 4 * kS + 5 * kMs,
                                 kDay - kMs,
                                 kDay,
                                 kDay + 2 * kH + 3 * kMin + 4 * kS + 5 * kMs,
                                 123 * kDay + 7 * kMs};
  for (const std::int64_t ns : values) {
    const std::string stamp = elapsedStamp(ns);
    SCOPED_TRACE("'" + stamp + "'");
    const std::string trimmedStamp = stamp.substr(stamp.find_first_not_of(' '));
    const struct {
      std::string line;
      std::size_t messageAt;
    } forms[] = {
        {stamp + "  Answers: eur", stamp.size()},
        {stamp, stamp.size()},
        {stamp.substr(0, stamp.size() - 1), stamp.size() - 1},
        {trimmedStamp + "END", trimmedStamp.size()},
    };
    for (const auto& form : forms) {
      SCOPED_TRACE("'" + form.line + "'");
      const auto read = readStamp(form.line);
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->ms, ns / kMs);
      EXPECT_EQ(read->messageAt, form.messageAt);
    }
  }
}

// Lines without a whole stamp in front: text, stamps cut short, digits glued to the message,
// and numbers that only look like a stamp.
TEST(ReadStamp, LinesWithoutAWholeStampHaveNone) {
  const std::string_view lines[] = {
      "",
      "      ",
      "Press enter to exit",
      "Output written to lumivane-network-checker-1215-041632Z.log",
      "    4",
      "    4.",
      "    4.00",
      "    4.0051",
      "    4.005x",
      "    4.005NETWORK CHECK",
      " 3:0",
      " 3:04",
      " 3:04.00",
      " 3:4.005 ",
      " 2:03:04",
      " 2:03:04.0",
      "1d",
      "1d ",
      "1d 02:03",
      "1d 02:03:04.00",
      "1d 2:03:04.005 ",
      "d 02:03:04.005 ",
      "   .005 ",
      "  -4.005 ",
      "    4,005 ",
      "1234567890.005 ",  // more digits than any stamp holds
  };
  for (const std::string_view line : lines) {
    // Built in place: g++ 12 at -O3 takes "'" + std::string(line) for an overlapping copy.
    std::string quoted = "'";
    quoted.append(line).append("'");
    SCOPED_TRACE(quoted);
    const auto read = readStamp(line);
    EXPECT_FALSE(read.has_value()) << read->ms;
  }
}

}  // namespace
}  // namespace nc
