// The time server check as printed: over a fake NTP client and resolver, and, where port 123 on
// loopback can be had (it needs privilege), over the system's own with the server "::1".

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "report.h"
#include "sections/fake_net.h"
#include "sections/sections.h"
#include "testing/ntp_server.h"
#include "testing/report_capture.h"

namespace nc {
namespace {

using testkit::BoundSocket;
using testkit::Bytes;
using testkit::bytesOf;
using testkit::FakeNtpServer;
using testkit::healthyAnswer;

using testkit::printedLines;

using Lines = std::vector<std::string>;

// A resolver and an NTP client that answer as the case says and note what they were asked.
struct FakeTime {
  // An error here ends the check before any NTP query, so `reply` then goes unused.
  Expected<std::vector<std::string>> addresses = std::vector<std::string>{"192.0.2.123"};
  Expected<ntp::Packet> reply = healthyAnswer({});
  // Lookups and queries go into one list in call order, so a test can compare the whole sequence,
  // not just which calls were made.
  std::vector<std::string> asked;

  // The handlers capture `this`: the FakeTime must outlive the net and must not be moved or copied
  // in its place. They read `addresses` and `reply` at each call, so a change made after net()
  // still counts.
  testkit::FakeNet net() {
    testkit::FakeNet n;
    n.on.lookupIPv4 = [this](std::string_view host) {
      asked.push_back("A " + std::string(host));
      return addresses;
    };
    n.on.queryNtp = [this](const platform::UdpAddress& server, std::chrono::milliseconds timeout) {
      asked.push_back("NTP " + server.text() + " within " + std::to_string(timeout.count()) + "ms");
      return reply;
    };
    return n;
  }
};

// Both ends are faked, so this needs no port or privilege. In the lookup failure the reply is a
// healthy one: had the query gone ahead regardless, the line would read [OK].
TEST(NtpCheck, OutcomeOfLookupQueryAndValidation) {
  ntp::Packet kiss = healthyAnswer({});
  // Stratum 0 marks a kiss-o'-death packet, whose reference ID holds a four-letter ASCII code;
  // that code ends the expected line.
  kiss.stratum = 0;
  kiss.referenceId = {'R', 'A', 'T', 'E'};
  struct Case {
    const char* name;
    Expected<std::vector<std::string>> addresses;
    Expected<ntp::Packet> reply;
    // The second printed line only, as the header is the same in each case. A nested Error prints
    // as outer text, colon, inner text.
    std::string want;
  } cases[] = {
      {"healthy", std::vector<std::string>{"192.0.2.123", "192.0.2.124"}, healthyAnswer({}),
       "  time.test: [OK]"},
      {"kiss of death", std::vector<std::string>{"192.0.2.123"}, kiss,
       "  time.test: error: kiss of death received: RATE"},
      {"exchange failed", std::vector<std::string>{"192.0.2.123"},
       std::unexpected(Error("read udp 198.51.100.10:40000->192.0.2.123:123",
                             Error("i/o timeout", ErrorKind::kTimeout))),
       "  time.test: error: read udp 198.51.100.10:40000->192.0.2.123:123: i/o timeout"},
      {"lookup failed",
       std::unexpected(Error("lookup time.test on 192.0.2.53:53", Error("no such host"))),
       healthyAnswer({}), "  time.test: error: lookup time.test on 192.0.2.53:53: no such host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTime fake{c.addresses, c.reply, {}};
    const testkit::FakeNet net = fake.net();
    EXPECT_EQ(printedLines([&] { ntpCheck("time.test", net); }),
              (Lines{"NETWORK TIME SYNCHRONIZATION", c.want}));
  }
}

// The first address is asked, on port 123, within the check's time-out; an address literal is
// not looked up.
TEST(NtpCheck, AsksTheFirstAddressOnPort123) {
  FakeTime fake;
  fake.addresses = std::vector<std::string>{"192.0.2.7", "192.0.2.8"};
  const testkit::FakeNet net = fake.net();
  (void)printedLines([&] { ntpCheck("time.test", net); });
  (void)printedLines([&] { ntpCheck("2001:db8::1", net); });
  // Built from kNtpTimeout, so a new time-out value needs no edit here.
  const std::string within = " within " + std::to_string(kNtpTimeout.count()) + "ms";
  EXPECT_EQ(fake.asked, (std::vector<std::string>{"A time.test", "NTP 192.0.2.7:123" + within,
                                                  "NTP [2001:db8::1]:123" + within}));
}

// Goes through real sockets, so the request's bytes reach the responder and the reply is parsed
// from bytes again.
TEST(NtpCheck, PrintsHeaderThenOutcomeOfQueryAndValidation) {
  struct Case {
    const char* name;
    FakeNtpServer::Responder respond;
    std::string want;
  } cases[] = {
      {"healthy", [](const Bytes& req) { return bytesOf(healthyAnswer(req)); }, "  ::1: [OK]"},
      {"kiss of death",
       [](const Bytes& req) {
         auto p = healthyAnswer(req);
         p.stratum = 0;
         p.referenceId = {'R', 'A', 'T', 'E'};
         return bytesOf(p);
       },
       "  ::1: error: kiss of death received: RATE"},
      {"reply check",
       [](const Bytes& req) {
         auto p = healthyAnswer(req);
         // Flipping one bit stops the origin time from echoing the request, while all other fields
         // stay healthy; the mismatch alone must cause the error.
         p.originTime ^= 1;
         return bytesOf(p);
       },
       "  ::1: error: server response mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNtpServer server(c.respond, AF_INET6, 123);
    // GTEST_SKIP returns from the test, so the remaining cases are skipped as well.
    if (!server.ok()) GTEST_SKIP() << "cannot bind [::1]:123";
    EXPECT_EQ(printedLines([] { ntpCheck("::1"); }),
              (Lines{"NETWORK TIME SYNCHRONIZATION", c.want}));
  }
}

// A malformed IPv6 literal is the outcome line as it is: neither looked up nor asked.
TEST(NtpCheck, AddressFailureIsTheOutcomeLine) {
  FakeTime fake;
  const testkit::FakeNet net = fake.net();
  EXPECT_EQ(printedLines([&] { ntpCheck("2001:db8::zz", net); }),
            (Lines{"NETWORK TIME SYNCHRONIZATION",
                   "  2001:db8::zz: error: address [2001:db8::zz]:123: invalid IPv6 address"}));
  // The colon sends the name straight to the numeric parser, whose error ends the check before
  // either fake is reached.
  EXPECT_EQ(fake.asked, std::vector<std::string>{});
}

// Slow: waits out the whole time-out.
TEST(NtpCheckSlow, SilentServerFailsAfterTheTimeOut) {
  // Bound but never answered: with no socket on the port, the kernel could report it unreachable
  // and the check would fail early instead of timing out.
  auto silent = BoundSocket::open(AF_INET6, 123);
  if (!silent) GTEST_SKIP() << "cannot bind [::1]:123";
  const auto start = std::chrono::steady_clock::now();
  const Lines lines = printedLines([] { ntpCheck("::1"); });
  const auto waited = std::chrono::steady_clock::now() - start;
  // ASSERT, not EXPECT, as the lines below index both entries.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "NETWORK TIME SYNCHRONIZATION");
  // The client's local port differs from run to run, so only the text on either side of it is
  // compared.
  EXPECT_TRUE(lines[1].starts_with("  ::1: error: read udp [::1]:")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("->[::1]:123: i/o timeout")) << lines[1];
  EXPECT_GE(waited, kNtpTimeout);
  EXPECT_LT(waited, kNtpTimeout + std::chrono::seconds(3));
}

}  // namespace
}  // namespace nc
