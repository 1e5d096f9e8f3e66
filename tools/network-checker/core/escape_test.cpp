#include "core/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace nc {
namespace {

TEST(EscapeOutside, OnlyPrintableAsciiPassesAsIs) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"eur", "eur"},
      {"", ""},
      {"a b~", "a b~"},
      {"line\nbreak", "line\\x0abreak"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x7f\xff\xc3\xa9", "\\x7f\\xff\\xc3\\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(escapeOutside(c.in), c.want);
  }
}

}  // namespace
}  // namespace nc
