// Text forms of addresses, masks and entries; containment; the last holder.

#include "core/netforms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nc {
namespace {

// Checks the address and mask helpers against exact strings and bytes. Small builders make
// addresses from their bytes and masks from a count of leading ones, and the cases combine them
// into entries. Three tests loop over a local table and trace each case, while the last-holder
// test searches one fixed interface list, whole and cut short.
IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return IpAddress{{a, b, c, d}};
}

// Fills the middle with zeros as "::" does: lead {0xfd, 0x00} with tail {0x02} is fd00::2. Lead
// and tail together must fit in 16 bytes, or the resize would cut the lead.
IpAddress v6(std::initializer_list<std::uint8_t> lead, std::initializer_list<std::uint8_t> tail) {
  std::vector<std::uint8_t> bytes(lead);
  bytes.resize(16 - tail.size(), 0);
  bytes.insert(bytes.end(), tail);
  return IpAddress{bytes};
}

// Sets bits from the top of each byte down. For 20 ones, the first 16 fill two bytes and the last
// four make the third 0xf0. `ones` must stay within 0 to 32, as a larger count would write past
// the vector.
std::vector<std::uint8_t> v4Mask(int ones) {
  std::vector<std::uint8_t> m(4, 0);
  for (int i = 0; i < ones; ++i) m[i / 8] = static_cast<std::uint8_t>(m[i / 8] | (0x80 >> (i % 8)));
  return m;
}

// The same walk over 16 bytes, for counts up to 128; 64 gives eight 0xff bytes, then eight zeros.
std::vector<std::uint8_t> v6Mask(int ones) {
  std::vector<std::uint8_t> m(16, 0);
  for (int i = 0; i < ones; ++i) m[i / 8] = static_cast<std::uint8_t>(m[i / 8] | (0x80 >> (i % 8)));
  return m;
}

// The NUL case passes its length, 11, because a plain literal would end after the nine characters
// of the address and be accepted.
TEST(NetForms, AddressLiteralsAreReadAsTheSocketsReadThem) {
  const struct {
    std::string text;
    std::vector<std::uint8_t> want;  // empty: not a literal
  } cases[] = {
      {"192.0.2.1", {192, 0, 2, 1}},
      {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"2001:db8::ff", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff}},
      // The C library's resolver takes these; a socket address does not.
      {"127.1", {}},
      {"0x7f.0.0.1", {}},
      {"[::1]", {}},
      {"fe80::1%eth0", {}},
      {"192.0.2.1 ", {}},
      {std::string("192.0.2.1\0x", 11), {}},
      {"time.example", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parseIpLiteral(c.text);
    if (c.want.empty()) {
      EXPECT_FALSE(parsed.has_value());
    } else {
      // An assertion that ends the test here keeps the next line from reading an empty optional.
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(parsed->bytes, c.want);
    }
  }
  EXPECT_EQ(hostPort("192.0.2.1", 443), "192.0.2.1:443");
  // The integer overload forwards to the text one, so the colon rule for brackets covers both.
  EXPECT_EQ(hostPort("2001:db8::1", 123), "[2001:db8::1]:123");
  EXPECT_EQ(hostPort("www.example", "80"), "www.example:80");
}

// Masks of 0 and 32 ones are the two ends of prefixLength: the first leaves its 0xff loop at once,
// the second runs it through to the last byte.
TEST(NetForms, EntriesPrintAsTheListingShowsThem) {
  struct Case {
    std::string name;
    IpNet net;
    std::string line;
  } cases[] = {
      {"eth0", {v4(192, 0, 2, 10), v4Mask(24)}, "  eth0 : 192.0.2.10/24 [192.0.2.10/ffffff00]\n"},
      {"lo", {v4(127, 0, 0, 1), v4Mask(8)}, "  lo : 127.0.0.1/8 [127.0.0.1/ff000000]\n"},
      {"x", {v4(10, 1, 2, 3), v4Mask(0)}, "  x : 10.1.2.3/0 [10.1.2.3/00000000]\n"},
      {"x", {v4(10, 1, 2, 3), v4Mask(32)}, "  x : 10.1.2.3/32 [10.1.2.3/ffffffff]\n"},
      // A mask that is not a run of leading ones prints in hex in both places.
      {"x",
       {v4(10, 1, 2, 3), {0xff, 0x00, 0xff, 0x00}},
       "  x : 10.1.2.3/ff00ff00 [10.1.2.3/ff00ff00]\n"},
      {"wlan0",
       {v6({0xfd, 0x00}, {0x02}), v6Mask(64)},
       "  wlan0 : fd00::2/64 [fd00::2/ffffffffffffffff0000000000000000]\n"},
      {"lo",
       {v6({}, {0x01}), v6Mask(128)},
       "  lo : ::1/128 [::1/ffffffffffffffffffffffffffffffff]\n"},
      // A name may hold any byte but '/', ':' and white space: this one would retitle and
      // clear the terminal, were it printed raw.
      {"x\x1b]0;owned\a\x1b[2J",
       {v4(192, 0, 2, 10), v4Mask(24)},
       "  x\\x1b]0;owned\\x07\\x1b[2J : 192.0.2.10/24 [192.0.2.10/ffffff00]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(listingLine(c.name, c.net), c.line);
  }
}

TEST(NetForms, OddShapesPrintPlaceholders) {
  EXPECT_EQ(maskHex({}), "<nil>");
  EXPECT_EQ(ipText(IpAddress{}), "<nil>");
  // The mask alone would have prefix length 64, but its 16 bytes do not fit a 4-byte address, and
  // netText checks that first.
  EXPECT_EQ(netText({v4(10, 0, 0, 1), v6Mask(64)}), "<nil>");
}

TEST(NetForms, ContainmentByFamilyAndMask) {
  const IpNet lan{v4(192, 168, 1, 20), v4Mask(24)};
  const IpNet six{v6({0xfd, 0x00}, {0x02}), v6Mask(64)};
  struct Case {
    const char* what;
    IpNet net;
    IpAddress ip;
    bool want;
  } cases[] = {
      {"same network", lan, v4(192, 168, 1, 1), true},
      {"the entry's own address", lan, v4(192, 168, 1, 20), true},
      {"other network", lan, v4(192, 168, 2, 1), false},
      {"no address", lan, IpAddress{}, false},
      {"ipv4 in ipv6 entry", six, v4(192, 168, 1, 1), false},
      {"ipv6 in ipv4 entry", lan, v6({0xfd, 0x00}, {0x01}), false},
      {"ipv6 same network", six, v6({0xfd, 0x00}, {0x99}), true},
      {"zero-length mask holds 0.0.0.0", {v4(10, 0, 0, 1), v4Mask(0)}, v4(0, 0, 0, 0), true},
      {"0.0.0.0 in a /24", lan, v4(0, 0, 0, 0), false},
      {"non-contiguous mask", {v4(10, 0, 0, 5), {0xff, 0x00, 0x00, 0xff}}, v4(10, 9, 9, 5), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(contains(c.net, c.ip), c.want);
  }
}

TEST(NetForms, LastHolderWinsAcrossInterfacesAndEntries) {
  const IpAddress gw = v4(192, 168, 1, 1);
  // Four entries hold the gateway: .10, .11, .50 and .51. The IPv6 entry, the bare address and the
  // empty interface come after the last holder and must not disturb the result.
  const std::vector<InterfaceAddresses> ifaces = {
      {"lo", {IpNet{v4(127, 0, 0, 1), v4Mask(8)}}},
      {"eth0", {IpNet{v4(192, 168, 1, 10), v4Mask(24)}, IpNet{v4(192, 168, 1, 11), v4Mask(24)}}},
      {"wlan0",
       {IpNet{v4(192, 168, 1, 50), v4Mask(24)}, IpNet{v4(192, 168, 1, 51), v4Mask(24)},
        IpNet{v6({0xfd, 0x00}, {0x02}), v6Mask(64)},
        // A bare address is never a holder, whatever it is.
        v4(192, 168, 1, 1)}},
      {"down0", {}},
  };
  auto info = lastHolder(ifaces, gw);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->iface, "wlan0");
  EXPECT_EQ(ipText(info->ip), "192.168.1.51");
  EXPECT_EQ(info->netMask, "255.255.255.0");

  // With only lo and eth0 left, the second eth0 entry wins, which shows that entry order counts
  // within one interface too.
  info = lastHolder(std::span(ifaces).first(2), gw);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->iface, "eth0");
  EXPECT_EQ(ipText(info->ip), "192.168.1.11");

  EXPECT_FALSE(lastHolder(ifaces, v4(10, 0, 0, 1)).has_value());
  // An empty address differs in size from the entries, so contains refuses it before comparing
  // bytes.
  EXPECT_FALSE(lastHolder(ifaces, IpAddress{}).has_value());
  EXPECT_FALSE(lastHolder({}, gw).has_value());
}

}  // namespace
}  // namespace nc
