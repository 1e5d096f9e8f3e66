// The region decision, byte for byte.

#include "core/region.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nc {
namespace {

struct Case {
  std::vector<std::string> answers;
  std::string shown;  // the Answers line's text
  std::string set;    // the service set selected; empty when an error is expected
  std::string error;
};

TEST(RegionFromAnswers, DecidesOnTheSingleAnswerByteForByte) {
  using namespace std::string_literals;
  const Case cases[] = {
      {{"eur"}, "eur", "global", ""},
      {{"chn"}, "chn", "china", ""},
      {{"eur", "chn"}, "eurchn", "", "wrong number of answers (expected 1, got 2)"},
      {{}, "", "", "wrong number of answers (expected 1, got 0)"},
      {{"EUR"}, "EUR", "", "DNS TXT lookup returned something unexpected: 'EUR'"},
      {{"eur "}, "eur ", "", "DNS TXT lookup returned something unexpected: 'eur '"},
      {{"europe"}, "europe", "", "DNS TXT lookup returned something unexpected: 'europe'"},
      // The raw bytes decide: "eur" with a NUL after it is not "eur".
      {{"eur\0"s}, "eur\\x00", "", "DNS TXT lookup returned something unexpected: 'eur\\x00'"},
      // A hostile answer can neither end the report line nor reach the terminal raw.
      {{"eu\nr\x1b[2J"},
       "eu\\x0ar\\x1b[2J",
       "",
       "DNS TXT lookup returned something unexpected: 'eu\\x0ar\\x1b[2J'"},
      {{"a\\b", "\xff"}, "a\\\\b\\xff", "", "wrong number of answers (expected 1, got 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(answersText(c.answers));
    EXPECT_EQ(answersText(c.answers), c.shown);
    const auto region = regionFromAnswers(c.answers);
    if (c.error.empty()) {
      ASSERT_TRUE(region.has_value()) << region.error().text();
      EXPECT_EQ(*region, c.set);
    } else {
      ASSERT_FALSE(region.has_value()) << *region;
      EXPECT_EQ(region.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace nc
