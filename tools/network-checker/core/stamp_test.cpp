// The elapsed stamp's four forms at their boundaries.

#include "core/stamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

}  // namespace
}  // namespace nc
