// The table of private networks and address helpers.

#include "sink/ip.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace sink {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ParseCIDR, ClearsHostBitsAndBuildsTheMask) {
  struct Case {
    const char* text;
    Bytes ip;
    Bytes mask;
  };
  // Prefixes that end inside a byte are the telling ones: /12 leaves 240 in the second byte, so 31
  // becomes 16, and /10 leaves 0xc0. In the last case 104 bits are 13 full bytes, which keep the
  // 10 and clear the three bytes after it.
  const std::vector<Case> cases = {
      {"127.1.2.3/8", {127, 0, 0, 0}, {255, 0, 0, 0}},
      {"172.31.255.255/12", {172, 16, 0, 0}, {255, 240, 0, 0}},
      {"10.1.2.3/32", {10, 1, 2, 3}, {255, 255, 255, 255}},
      {"1.2.3.4/0", {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"fe80::1/10",
       {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0xff, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"::ffff:10.0.0.1/104",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 0},
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto net = parseCIDR(c.text);
    // Must end the test on failure, since reading the value of an expected that holds an error is
    // undefined.
    ASSERT_TRUE(net.has_value()) << net.error();
    EXPECT_EQ(net->ip, c.ip);
    EXPECT_EQ(net->mask, c.mask);
  }
}

TEST(ParseCIDR, RejectsMalformedTexts) {
  for (const char* text :
       {"", "10.0.0.0", "10.0.0.0/", "/8", "10.0.0.0/33", "::/129", "10.0.0.0/-1", "10.0.0.0/+8",
        "10.0.0.0/ 8", "10.0.0.0/8 ", "10.0.0.0/0008", "10.0.0.256/8", "10.0.0/8", "010.0.0.0/8",
        "fe80::1%eth0/64", "1.2.3.4/8/8", "g::/16"}) {
    SCOPED_TRACE(text);
    const auto net = parseCIDR(text);
    ASSERT_FALSE(net.has_value());
    EXPECT_EQ(net.error(), std::string("invalid CIDR address: ") + text);
  }
}

TEST(ParseNetworks, NamesTheTextThatFailedQuoted) {
  // The bad text stands in the middle: the good entry before it must not hide the error, and the
  // text holds a quote and a line feed to show the escaping.
  const std::array<std::string_view, 3> texts = {"10.0.0.0/8", "bad\"net\n/8", "::1/128"};
  const auto nets = parseNetworks(texts);
  ASSERT_FALSE(nets.has_value());
  // The text appears twice, first escaped by quote(), then raw as parseCIDR reports it.
  EXPECT_EQ(nets.error(), "parse error on \"bad\\\"net\\n/8\": invalid CIDR address: bad\"net\n/8");
}

TEST(ParseNetworksDeathTest, MustVariantStopsWithStatusTwo) {
  const std::array<std::string_view, 2> texts = {"127.0.0.0/8", "300.0.0.0/8"};
  // The call runs in a child process, so its exit does not end the test program. The pattern is
  // matched against the child's standard error, and the dots are escaped to match literally.
  EXPECT_EXIT(mustParseNetworks(texts), ::testing::ExitedWithCode(2),
              "^parse error on \"300\\.0\\.0\\.0/8\": invalid CIDR address: 300\\.0\\.0\\.0/8\n$");
}

TEST(PrivateIPBlocks, EightNetworksInTableOrder) {
  // The table is empty until this step runs, so the test does not rely on another one having run
  // it.
  initPrivateIPBlocks();
  const auto& nets = privateIPBlocks();
  ASSERT_EQ(nets.size(), 8u);
  EXPECT_EQ(nets.front(), (IPNet{{127, 0, 0, 0}, {255, 0, 0, 0}}));
  EXPECT_EQ(nets[4], (IPNet{{169, 254, 0, 0}, {255, 255, 0, 0}}));
  // The table lists its five IPv4 networks first, then three IPv6 ones, which shows in the byte
  // lengths.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(nets[i].ip.size(), 4u) << i;
  for (std::size_t i = 5; i < 8; ++i) EXPECT_EQ(nets[i].mask.size(), 16u) << i;
  Bytes uniqueLocal(16, 0);
  uniqueLocal[0] = 0xfc;
  Bytes mask7(16, 0);
  // Seven leading bits of the first byte are 0xfe, and 0xfc & 0xfe leaves 0xfc.
  mask7[0] = 0xfe;
  EXPECT_EQ(nets.back(), (IPNet{uniqueLocal, mask7}));

  // Running the step again rebuilds the table rather than growing it.
  initPrivateIPBlocks();
  EXPECT_EQ(privateIPBlocks().size(), 8u);
}

}  // namespace
}  // namespace sink
