// The machine's interfaces and their entries, read for real.

#include "platform/interfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

namespace nc::platform {
namespace {

// Every Linux network namespace has a loopback interface, up or down; when up it holds
// 127.0.0.1/8.
TEST(Interfaces, LoopbackIsListedWithItsNetworkEntries) {
  const auto list = listInterfaces();
  ASSERT_TRUE(list.has_value()) << list.error().text();
  const auto lo =
      std::find_if(list->begin(), list->end(), [](const Interface& i) { return i.name == "lo"; });
  ASSERT_NE(lo, list->end());
  EXPECT_TRUE(
      std::is_sorted(list->begin(), list->end(),
                     [](const Interface& a, const Interface& b) { return a.index < b.index; }));

  const auto entries = interfaceAddresses("lo");
  ASSERT_TRUE(entries.has_value()) << entries.error().text();
  bool sawV4 = false;
  for (const auto& entry : *entries) {
    const auto* net = std::get_if<IpNet>(&entry);
    ASSERT_NE(net, nullptr);
    ASSERT_TRUE(net->ip.bytes.size() == 4 || net->ip.bytes.size() == 16);
    EXPECT_EQ(net->mask.size(), net->ip.bytes.size());
    if (ipText(net->ip) == "127.0.0.1") {
      sawV4 = true;
      EXPECT_EQ(netText(*net), "127.0.0.1/8");
    }
  }
  EXPECT_TRUE(sawV4 || entries->empty()) << "lo is up but 127.0.0.1 is missing";

  const auto none = interfaceAddresses("no-such-if0");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace nc::platform
