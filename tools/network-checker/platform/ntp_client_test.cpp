// The NTP client against a loopback server.

#include "platform/ntp_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "testing/ntp_server.h"

namespace nc::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;
using testkit::BoundSocket;
using testkit::Bytes;
using testkit::FakeNtpServer;

using testkit::bytesOf;
using testkit::healthyAnswer;
using testkit::kNow;

// Dereferenced unchecked, since this literal parses for every port.
UdpAddress loopback(std::uint16_t port) { return *UdpAddress::numeric("127.0.0.1", port); }

TEST(NtpClient, HealthyExchangeSendsAClientRequestAndReturnsTheReply) {
  FakeNtpServer server([](const Bytes& req) { return bytesOf(healthyAnswer(req)); });
  ASSERT_TRUE(server.ok());
  const auto reply = queryNtp(loopback(server.port()), 3s);
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(reply->stratum, 2);
  EXPECT_EQ(reply->transmitTime, kNow);

  const Bytes& request = server.request();
  ASSERT_EQ(request.size(), 48u);
  // 0xe3 is 11 100 011 in bits: leap indicator 3 (clock not synchronised), version 4, mode 3
  // (client).
  EXPECT_EQ(request[0], 0xe3);
  // Bytes 1 to 39 stay zero, so the request gives away nothing about the local clock; the transmit
  // stamp fills bytes 40 to 47.
  EXPECT_EQ(Bytes(request.begin() + 1, request.begin() + 40), Bytes(39, 0));
  // Requests and replies share one layout, so the reply decoder can read back the stamp that was
  // sent, which the reply must echo as its origin time.
  EXPECT_EQ(reply->originTime, ntp::decodeReply(request)->transmitTime);
}

TEST(NtpClient, TransmitStampDiffersBetweenRequests) {
  std::uint64_t stamps[2] = {};
  for (auto& stamp : stamps) {
    FakeNtpServer server([](const Bytes& req) { return bytesOf(healthyAnswer(req)); });
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(queryNtp(loopback(server.port()), 3s));
    stamp = ntp::decodeReply(server.request())->transmitTime;
  }
  // The stamps are 64 random bits, or the current time when the kernel's pool is not ready, so two
  // requests should not share one.
  EXPECT_NE(stamps[0], stamps[1]);
  EXPECT_NE(stamps[0], 0u);
}

// Each case but the empty datagram starts from a healthy answer and changes one thing, so the
// expected text can be put down to that change. The empty datagram makes recv return 0, which for
// UDP is a message and not a close, so the client must report it at once instead of waiting for
// the deadline.
TEST(NtpClient, RepliesAreJudgedOnWhatArrived) {
  struct Case {
    const char* name;
    std::function<Bytes(const Bytes&)> respond;
    std::string want;
  } cases[] = {
      {"server mode 3",
       [](const Bytes& req) {
         auto p = healthyAnswer(req);
         p.mode = 3;
         return bytesOf(p);
       },
       "invalid mode in response"},
      {"origin not echoed",
       [](const Bytes& req) {
         auto p = healthyAnswer(req);
         // One flipped bit is enough: the origin must equal the request's stamp exactly.
         p.originTime ^= 1;
         return bytesOf(p);
       },
       "server response mismatch"},
      {"20-byte reply",
       [](const Bytes& req) {
         Bytes b = bytesOf(healthyAnswer(req));
         b.resize(20);
         return b;
       },
       "short response: got 20 bytes, want 48"},
      {"empty datagram", [](const Bytes&) { return Bytes{}; },
       "short response: got 0 bytes, want 48"},
      {"reply with trailing bytes",
       [](const Bytes& req) {
         // Made at its full size: growing a 48-byte vector in place trips g++ 12's
         // -Warray-bounds at -O2 (a false report from inside std::vector).
         const ntp::PacketBytes packet = ntp::encode(healthyAnswer(req));
         // recv keeps 512 of the 700 bytes and drops the other 188; the packet sits in the first
         // 48, so it still decodes.
         Bytes b(700, 0xee);  // more than the client's buffer, too
         std::copy(packet.begin(), packet.end(), b.begin());
         return b;
       },
       "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNtpServer server(c.respond);
    ASSERT_TRUE(server.ok());
    const auto reply = queryNtp(loopback(server.port()), 3s);
    EXPECT_EQ(reply ? "ok" : reply.error().text(), c.want);
  }
}

TEST(NtpClient, ClosedPortIsRefusedNotTimedOut) {
  std::uint16_t closedPort = 0;
  {
    // The socket lives only inside this block, so the query goes to a port that was free a moment
    // ago and that nothing is bound to any more.
    auto s = BoundSocket::open(AF_INET);
    ASSERT_TRUE(s);
    closedPort = s->port;
  }
  const auto reply = queryNtp(loopback(closedPort), 3s);
  ASSERT_FALSE(reply);
  // The refusal belongs to the read, not the dial or the write: connecting a UDP socket sends
  // nothing, and the send succeeds before the ICMP port-unreachable comes back as ECONNREFUSED.
  EXPECT_THAT(reply.error().text(),
              MatchesRegex("read udp 127\\.0\\.0\\.1:[0-9]+->127\\.0\\.0\\.1:" +
                           std::to_string(closedPort) + ": connection refused"));
}

TEST(NtpClient, SilentServerTimesOutAtTheDeadline) {
  // The port has to stay bound: the kernel then queues the request without an ICMP error, and the
  // deadline is the one thing that can end the wait.
  auto silent = BoundSocket::open(AF_INET);  // bound, never read
  ASSERT_TRUE(silent);
  // Taken before queryNtp sets its own deadline, so the measured time covers the whole 300 ms.
  // There is no upper limit, which a busy machine could overrun.
  const auto start = std::chrono::steady_clock::now();
  const auto reply = queryNtp(loopback(silent->port), 300ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(reply);
  EXPECT_THAT(reply.error().text(),
              MatchesRegex("read udp 127\\.0\\.0\\.1:[0-9]+->127\\.0\\.0\\.1:" +
                           std::to_string(silent->port) + ": i/o timeout"));
  EXPECT_GE(waited, 300ms);  // not given up early
}

TEST(NtpClient, Ipv6LiteralExchange) {
  FakeNtpServer server([](const Bytes& req) { return bytesOf(healthyAnswer(req)); }, AF_INET6);
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  const auto address = UdpAddress::numeric("::1", server.port());
  ASSERT_TRUE(address);
  // The brackets keep the port apart from the colons of the address.
  EXPECT_EQ(address->text(), "[::1]:" + std::to_string(server.port()));
  const auto reply = queryNtp(*address, 3s);
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(reply->transmitTime, kNow);
}

TEST(NtpClient, NumericAddresses) {
  EXPECT_EQ(UdpAddress::numeric("192.0.2.7", 123)->text(), "192.0.2.7:123");
  EXPECT_EQ(UdpAddress::numeric("2001:db8::1", 123)->text(), "[2001:db8::1]:123");
  // A colon in the host decides which family the error names: "2001:db8::zz" has one and is called
  // IPv6, while "time.example" has none and is called IPv4. Host names are refused, not looked up.
  EXPECT_EQ(UdpAddress::numeric("2001:db8::zz", 123).error().text(),
            "address [2001:db8::zz]:123: invalid IPv6 address");
  EXPECT_EQ(UdpAddress::numeric("time.example", 123).error().text(),
            "address time.example:123: invalid IPv4 address");
}

}  // namespace
}  // namespace nc::platform
