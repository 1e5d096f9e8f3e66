// NTP packets, the reply checks in their order, the validation rules.

#include "core/ntp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nc::ntp {
namespace {

// Tests the packet coding and the two judgements of a reply: checkReply, whether it answers the
// request, and validate, whether its time may be used. The judgement tables start from
// healthyReply, which passes both, let each case alter a fresh copy, and compare the text from
// outcome. Both functions stop at the first failure, so cases that break several rules at once pin
// the order. The packet tests work on raw bytes and cover field positions, short and long
// datagrams, and the round trip through encode and decodeReply.
constexpr std::uint64_t kSecond = std::uint64_t{1} << 32;
// The short format has 16 fraction bits, against 32 in the timestamps, so the two units must not
// be mixed.
constexpr std::uint32_t kShortSecond = 1u << 16;
// Given as the sent stamp and echoed in originTime. It is not zero, so that a zero origin counts
// as a mismatch.
constexpr std::uint64_t kSent = 0x0123456789abcdef;
constexpr std::uint64_t kServerTime = 0xe3a1b2c3'40000000;  // some instant in 2020

// A reply that passes every check and rule; each case changes what it tests.
Packet healthyReply() {
  Packet p;
  p.leap = 0;
  p.version = 4;
  p.mode = kModeServer;
  p.stratum = 2;
  // Integer division gives 655 units of delay and 1310 of dispersion. validate sums 655 + 2 * 1310
  // = 3275, far below its limit of 2097152.
  p.rootDelay = kShortSecond / 100;
  p.rootDispersion = kShortSecond / 50;
  p.referenceId = {192, 0, 2, 1};
  // 64 s old, well inside the 131072 s that validate allows.
  p.referenceTime = kServerTime - 64 * kSecond;
  p.originTime = kSent;
  // About 0.23 microseconds before the transmit stamp, enough to keep the two in order.
  p.receiveTime = kServerTime - 1000;
  p.transmitTime = kServerTime;
  return p;
}

// Folds success and failure into one string, so that a single `want` column serves both; error()
// is read only on failure.
std::string outcome(const Status& s) { return s ? "ok" : s.error().text(); }

// Shared by both judgement tables: `change` breaks the healthy packet, and `want` is "ok" or the
// exact error text.
struct Case {
  const char* name;
  std::function<void(Packet&)> change;
  std::string want;
};

TEST(NtpReplyCheck, FirstFailedCheckInOrderGivesTheError) {
  const Case cases[] = {
      {"healthy", [](Packet&) {}, "ok"},
      {"wrong mode", [](Packet& p) { p.mode = 3; }, "invalid mode in response"},
      {"broadcast mode", [](Packet& p) { p.mode = 5; }, "invalid mode in response"},
      {"zero transmit",
       [](Packet& p) {
         p.transmitTime = 0;
         // Left alone, the receive stamp would lie after the zeroed transmit stamp and break a
         // second check; this way only the transmit check can fail.
         p.receiveTime = 0;
       },
       "invalid transmit time in response"},
      {"origin not echoed", [](Packet& p) { p.originTime = kSent + 1; },
       "server response mismatch"},
      {"origin zero", [](Packet& p) { p.originTime = 0; }, "server response mismatch"},
      {"receive after transmit", [](Packet& p) { p.receiveTime = p.transmitTime + 1; },
       "server clock ticked backwards"},
      {"receive equals transmit", [](Packet& p) { p.receiveTime = p.transmitTime; }, "ok"},
      // Compared unsigned: a receive stamp with the top bit set is the larger one.
      {"receive top bit set",
       [](Packet& p) {
         p.receiveTime = 0x80000000'00000000;
         // Read as signed numbers, the receive stamp would be negative and the pair would seem in
         // order.
         p.transmitTime = 0x7fffffff'ffffffff;
       },
       "server clock ticked backwards"},
      // Order: mode before transmit time before origin before receive/transmit.
      {"mode wins over the rest",
       [](Packet& p) {
         // With the receive stamp unchanged, all four packet checks fail here, so the text shows
         // which one runs first.
         p.mode = 0;
         p.transmitTime = 0;
         p.originTime = 0;
       },
       "invalid mode in response"},
      {"zero transmit wins over mismatch",
       [](Packet& p) {
         p.transmitTime = 0;
         p.originTime = 7;
       },
       "invalid transmit time in response"},
      {"mismatch wins over receive order",
       [](Packet& p) {
         p.originTime = 7;
         p.receiveTime = p.transmitTime + 1;
       },
       "server response mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case, so that one change cannot leak into the next.
    Packet reply = healthyReply();
    c.change(reply);
    // One millisecond elapsed passes the clock check, leaving the packet to decide.
    EXPECT_EQ(outcome(checkReply(reply, kSent, 1'000'000)), c.want);
  }
}

TEST(NtpReplyCheck, NegativeElapsedTimeComesFirst) {
  Packet reply = healthyReply();
  EXPECT_EQ(outcome(checkReply(reply, kSent, -1)), "client clock ticked backwards");
  // The packet is now bad as well, and the unchanged text proves that the clock check comes before
  // the mode.
  reply.mode = 0;
  EXPECT_EQ(outcome(checkReply(reply, kSent, -1)), "client clock ticked backwards");
  // Zero is the lowest elapsed time accepted, as only negative values are refused.
  EXPECT_EQ(outcome(checkReply(healthyReply(), kSent, 0)), "ok");
}

// The order held here is kiss code, stratum, leap, freshness, root distance, then a reference
// after the server time.
TEST(NtpValidate, FirstFailedRuleInOrderGivesTheError) {
  const Case cases[] = {
      {"healthy", [](Packet&) {}, "ok"},
      {"kiss RATE",
       [](Packet& p) {
         p.stratum = 0;
         p.referenceId = {'R', 'A', 'T', 'E'};
       },
       "kiss of death received: RATE"},
      {"kiss with a control byte",
       [](Packet& p) {
         p.stratum = 0;
         // One unprintable byte empties the whole code, so not even "RAT" is shown.
         p.referenceId = {'R', 'A', 'T', 0x01};
       },
       "kiss of death received: "},
      {"kiss with DEL",
       [](Packet& p) {
         p.stratum = 0;
         p.referenceId = {0x7f, 'E', 'N', 'Y'};
       },
       "kiss of death received: "},
      {"kiss with a high byte",
       [](Packet& p) {
         p.stratum = 0;
         p.referenceId = {'D', 'E', 'N', 0xc3};
       },
       "kiss of death received: "},
      {"kiss edges of printable",
       [](Packet& p) {
         p.stratum = 0;
         // Blank (0x20) and tilde (0x7e) are the inclusive ends of the printable range; the blank
         // explains the double space in the wanted text.
         p.referenceId = {' ', '~', 'a', 'Z'};
       },
       "kiss of death received:  ~aZ"},
      {"kiss wins over everything",
       [](Packet& p) {
         p.stratum = 0;
         p.leap = 3;
         p.referenceId = {'D', 'E', 'N', 'Y'};
         // Leap and dispersion would each fail too, if stratum 0 were not judged first.
         p.rootDispersion = 0xffffffff;
       },
       "kiss of death received: DENY"},
      {"stratum 15", [](Packet& p) { p.stratum = 15; }, "ok"},
      {"stratum 16", [](Packet& p) { p.stratum = 16; }, "invalid stratum in response"},
      {"stratum 255", [](Packet& p) { p.stratum = 255; }, "invalid stratum in response"},
      {"stratum before leap",
       [](Packet& p) {
         p.stratum = 16;
         p.leap = 3;
       },
       "invalid stratum in response"},
      {"leap 3", [](Packet& p) { p.leap = 3; }, "invalid leap second"},
      {"leap 1 and 2 are announcements", [](Packet& p) { p.leap = 2; }, "ok"},
      {"leap before freshness",
       [](Packet& p) {
         p.leap = 3;
         // A zero reference makes the age equal to the full server time, so freshness would fail
         // as well.
         p.referenceTime = 0;
       },
       "invalid leap second"},
      {"reference exactly 131072 s old",
       [](Packet& p) { p.referenceTime = p.transmitTime - 131072 * kSecond; }, "ok"},
      {"reference just over 131072 s old",
       [](Packet& p) { p.referenceTime = p.transmitTime - 131072 * kSecond - 1; },
       "server clock not fresh"},
      {"reference 36.5 hours old",
       [](Packet& p) { p.referenceTime = p.transmitTime - 131400 * kSecond; },
       "server clock not fresh"},
      {"never synchronised, reference zero", [](Packet& p) { p.referenceTime = 0; },
       "server clock not fresh"},
      {"freshness before dispersion",
       [](Packet& p) {
         p.referenceTime = 0;
         p.rootDispersion = 0xffffffff;
       },
       "server clock not fresh"},
      {"dispersion exactly 16 s",
       [](Packet& p) {
         p.rootDelay = 0;
         // Doubled, this is 2 * 16 * 65536 = 2097152, exactly the limit, and only a greater sum is
         // refused.
         p.rootDispersion = 16 * kShortSecond;
       },
       "ok"},
      {"dispersion just over 16 s",
       [](Packet& p) {
         p.rootDelay = 0;
         // One more unit counts twice in the doubled sum, giving 2097154.
         p.rootDispersion = 16 * kShortSecond + 1;
       },
       "invalid dispersion"},
      {"delay exactly 32 s",
       [](Packet& p) {
         // Delay enters the doubled sum once, so it takes 32 s to reach the same 2097152.
         p.rootDelay = 32 * kShortSecond;
         p.rootDispersion = 0;
       },
       "ok"},
      // Half of one short-format unit over: lost if the delay were halved in integers.
      {"delay one unit over 32 s",
       [](Packet& p) {
         p.rootDelay = 32 * kShortSecond + 1;
         p.rootDispersion = 0;
       },
       "invalid dispersion"},
      {"half delay plus dispersion exactly 16 s",
       [](Packet& p) {
         p.rootDelay = 12 * kShortSecond;
         // 12 / 2 + 10 is 16 s; the code compares 12 + 2 * 10 = 32 s with the doubled limit.
         p.rootDispersion = 10 * kShortSecond;
       },
       "ok"},
      {"largest delay and dispersion",
       [](Packet& p) {
         // The sum is three times 0xffffffff, which needs more than 32 bits, hence the 64-bit
         // arithmetic in validate.
         p.rootDelay = 0xffffffff;
         p.rootDispersion = 0xffffffff;
       },
       "invalid dispersion"},
      {"server time before reference", [](Packet& p) { p.referenceTime = p.transmitTime + 1; },
       "invalid time reported"},
      {"dispersion before time reported",
       [](Packet& p) {
         p.referenceTime = p.transmitTime + kSecond;
         // The future reference is noticed earlier in validate but reported last, so the 17 s
         // distance gives the error.
         p.rootDispersion = 17 * kShortSecond;
       },
       "invalid dispersion"},
      // Unsigned stamps far apart must neither wrap nor overflow.
      {"reference far after server time",
       [](Packet& p) {
         p.transmitTime = 1;
         // Subtracting these would wrap to an age of 2 units and look fresh; validate compares
         // first and skips the subtraction.
         p.referenceTime = 0xffffffff'ffffffff;
       },
       "invalid time reported"},
      {"server time far after reference",
       [](Packet& p) {
         p.transmitTime = 0xffffffff'ffffffff;
         // The age is 2^64 - 2 units, which a signed difference would turn into -2 and let
         // through.
         p.referenceTime = 1;
       },
       "server clock not fresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Packet reply = healthyReply();
    c.change(reply);
    EXPECT_EQ(outcome(validate(reply)), c.want);
  }
}

TEST(NtpPacket, RequestIsUnsynchronisedVersion4ClientWithOnlyTheTransmitStamp) {
  const PacketBytes bytes = encodeRequest(0x0102030405060708);
  // 3 << 6 | 4 << 3 | 3 is 192 + 32 + 3 = 227, or 0xe3.
  EXPECT_EQ(bytes[0], 0xe3);
  for (std::size_t i = 1; i < 40; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
  const std::uint8_t stamp[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The transmit stamp fills the last eight bytes, most significant first.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(bytes[40 + i], stamp[i]) << "byte " << 40 + i;
}

TEST(NtpPacket, DecodesFieldsFromNetworkByteOrder) {
  std::vector<std::uint8_t> wire(kPacketSize);
  wire[0] = 0x5c;  // leap 1, version 3, mode 4
  wire[1] = 3;
  wire[2] = 0x06;
  // 0xe9 is 233, which reads as 233 - 256 = -23 once cast to a signed byte.
  wire[3] = 0xe9;  // precision -23
  const std::uint8_t tail[] = {
      0x00, 0x01, 0x80, 0x00,  // root delay 1.5 s
      0x00, 0x00, 0x00, 0x10,  // root dispersion
      'G',  'P',  'S',  0x00,  // reference id
  };
  for (std::size_t i = 0; i < sizeof tail; ++i) wire[4 + i] = tail[i];
  // From byte 16 on, each byte holds its own offset, so a stamp read from the wrong place shows
  // where it came from: referenceTime must begin with 0x10.
  for (std::size_t i = 0; i < 32; ++i) wire[16 + i] = static_cast<std::uint8_t>(0x10 + i);

  const auto decoded = decodeReply(wire);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(decoded->leap, 1);
  EXPECT_EQ(decoded->version, 3);
  EXPECT_EQ(decoded->mode, 4);
  EXPECT_EQ(decoded->stratum, 3);
  EXPECT_EQ(decoded->poll, 6);
  EXPECT_EQ(decoded->precision, -23);
  EXPECT_EQ(decoded->rootDelay, 0x00018000u);
  EXPECT_EQ(decoded->rootDispersion, 0x10u);
  EXPECT_EQ(decoded->referenceId, (std::array<std::uint8_t, 4>{'G', 'P', 'S', 0}));
  EXPECT_EQ(decoded->referenceTime, 0x1011121314151617u);
  EXPECT_EQ(decoded->originTime, 0x18191a1b1c1d1e1fu);
  EXPECT_EQ(decoded->receiveTime, 0x2021222324252627u);
  EXPECT_EQ(decoded->transmitTime, 0x28292a2b2c2d2e2fu);

  // encode is decode's inverse.
  const PacketBytes again = encode(*decoded);
  // The fields cover all 48 bytes, so the packet can be compared whole.
  EXPECT_EQ(std::vector<std::uint8_t>(again.begin(), again.end()), wire);
}

TEST(NtpPacket, ShortReplyIsRefusedAndLongReplyJudgedOnItsHeader) {
  // 47 is the largest size still refused; 0 checks that an empty datagram gives an error too.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{47}}) {
    const std::vector<std::uint8_t> shortReply(size, 0x24);
    const auto decoded = decodeReply(shortReply);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text(),
              "short response: got " + std::to_string(size) + " bytes, want 48");
  }

  const PacketBytes header = encode(healthyReply());
  std::vector<std::uint8_t> longReply(header.begin(), header.end());
  longReply.resize(120, 0xff);  // extension fields or junk
  const auto decoded = decodeReply(longReply);
  ASSERT_TRUE(decoded);
  // Encoding again yields the plain header, so none of the 0xff filler reached the packet.
  EXPECT_EQ(encode(*decoded), header);
}

TEST(NtpPacket, WallClockBecomesSecondsSince1900WithBinaryFraction) {
  EXPECT_EQ(timestampFromWall({0, 0}), std::uint64_t{2'208'988'800} << 32);
  // 1600000000 + 2208988800 = 3808988800 seconds in the high half, and half a second is 0x80000000
  // in the low half.
  EXPECT_EQ(timestampFromWall({1'600'000'000, 500'000'000}),
            std::uint64_t{3'808'988'800} << 32 | 0x80000000);
  // The division rounds down: 0.999999999 * 2^32 is about 4294967291.7, giving 0xfffffffb, so the
  // fraction does not spill into the seconds.
  EXPECT_EQ(timestampFromWall({0, 999'999'999}) & 0xffffffff, 0xfffffffbu);
}

}  // namespace
}  // namespace nc::ntp
