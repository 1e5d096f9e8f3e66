// The routing table's first route, and malformed files.

#include "core/route.h"

#include <gtest/gtest.h>

#include <string>

namespace nc {
namespace {

constexpr const char* kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT   \n";

TEST(ParseDefaultGateway, ReadsTheFirstRouteOnly) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {std::string(kHeader) + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "192.168.1.1"},
      // Only the line after the header counts, even when a later line has the gateway.
      {std::string(kHeader) + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n" +
           "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
       "0.0.0.0"},
      {std::string(kHeader) + "eth0\t00000000\tzz01A8C0\t0003\n", "0.0.0.0"},
      {std::string(kHeader) + "eth0\t00000000\t\t0003\n", "0.0.0.0"},
      {std::string(kHeader) + "eth0\t00000000\t0x0101A8C0\n", "0.0.0.0"},
      // Beyond 64 bits is not a number either; within 64 bits the low 32 bits count.
      {std::string(kHeader) + "eth0\t0\t1FFFFFFFFFFFFFFFF\n", "0.0.0.0"},
      {std::string(kHeader) + "eth0\t0\tFFFFFFFF0101a8c0\n", "192.168.1.1"},
      {std::string(kHeader) + "eth0\t0\t0000000000000000000A\n", "10.0.0.0"},
      // The last field needs no tab after it, nor the line a line feed.
      {std::string(kHeader) + "eth0\t0\t0101A8C0", "192.168.1.1"},
      {std::string(kHeader) + "eth0\t0\t0101A8C0\r\n", "192.168.1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto gw = parseDefaultGateway(c.text);
    ASSERT_TRUE(gw.has_value()) << gw.error().text();
    EXPECT_EQ(ipText(*gw), c.want);
  }
}

TEST(ParseDefaultGateway, MalformedFilesNameTheirFault) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", "Failed to parse linux route file"},
      {kHeader, "Invalid linux route file"},
      {"Iface\tDestination\tGateway", "Invalid linux route file"},
      {std::string(kHeader) + "\n", "Invalid linux route file"},
      {std::string(kHeader) + "eth0\t00000000\n", "Invalid linux route file"},
      {std::string(kHeader) + "eth0 00000000 0101A8C0\n", "Invalid linux route file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto gw = parseDefaultGateway(c.text);
    ASSERT_FALSE(gw.has_value()) << ipText(*gw);
    EXPECT_EQ(gw.error().text(), c.want);
  }
}

}  // namespace
}  // namespace nc
