#include "error.h"

#include <gtest/gtest.h>

namespace nc {
namespace {

TEST(Error, ChainsContextInFrontOfCause) {
  Error root("permission denied");
  Error mid("open /x.log", root);
  Error top("creating log file", mid);
  EXPECT_EQ(top.text(), "creating log file: open /x.log: permission denied");
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->text(), "open /x.log: permission denied");
  EXPECT_EQ(top.cause()->cause()->cause(), nullptr);
  EXPECT_EQ(fmt::format("  error: {}", top),
            "  error: creating log file: open /x.log: permission denied");
}

}  // namespace
}  // namespace nc
