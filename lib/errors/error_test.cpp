// Error values: context in front of the cause, kinds along the chain.

#include "errors/error.h"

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

TEST(Error, KindIsFoundAlongTheChain) {
  const Error top("lookup a.test on 192.0.2.53:53", Error("i/o timeout", ErrorKind::kTimeout));
  EXPECT_EQ(top.kind(), ErrorKind::kOther);
  EXPECT_TRUE(top.is(ErrorKind::kTimeout));
  EXPECT_FALSE(top.is(ErrorKind::kNotFound));
  // The words do not decide: a message that reads like a time-out is not one.
  EXPECT_FALSE(Error("i/o timeout").is(ErrorKind::kTimeout));
}

}  // namespace
}  // namespace nc
