// The routing table file and its failures.

#include "platform/routes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace nc::platform {
namespace {

TEST(DefaultGateway, ReadsTheFileItIsPointedAt) {
  char dir[] = "/tmp/nc-routes-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/route";
  // The gateway column is the address in hex with its bytes reversed: 0101A8C0 read from the end
  // is C0 A8 01 01, or 192.168.1.1.
  std::ofstream(file) << "Iface\tDestination\tGateway \tFlags\n"
                      << "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";

  const auto gw = defaultGateway(file);
  ASSERT_TRUE(gw.has_value()) << gw.error().text();
  EXPECT_EQ(ipText(*gw), "192.168.1.1");

  // Opening a directory works, reading it does not.
  const auto unreadable = defaultGateway(dir);
  // The failure comes from read (EISDIR), which is why the text differs from that of a missing
  // file.
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().text(), std::string("Can't read ") + dir);

  const auto missing = defaultGateway(std::string(dir) + "/none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "Can't access " + std::string(dir) + "/none");

  // Truncated to nothing, the file opens and its first read returns 0, so the error is the
  // parser's own.
  std::ofstream(file, std::ios::trunc).flush();
  const auto empty = defaultGateway(file);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(), "Failed to parse linux route file");

  ::unlink(file.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace nc::platform
