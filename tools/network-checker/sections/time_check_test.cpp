// The time server check as printed. The server is the IPv6 literal "::1", so the check goes to
// port 123 on loopback without the resolver; binding that port needs privilege, so the cases
// that need a server there are skipped where it cannot be had.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "report.h"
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
         p.originTime ^= 1;
         return bytesOf(p);
       },
       "  ::1: error: server response mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNtpServer server(c.respond, AF_INET6, 123);
    if (!server.ok()) GTEST_SKIP() << "cannot bind [::1]:123";
    EXPECT_EQ(printedLines([] { ntpCheck("::1"); }),
              (Lines{"NETWORK TIME SYNCHRONIZATION", c.want}));
  }
}

TEST(NtpCheck, AddressFailureIsTheOutcomeLine) {
  EXPECT_EQ(printedLines([] { ntpCheck("2001:db8::zz"); }),
            (Lines{"NETWORK TIME SYNCHRONIZATION",
                   "  2001:db8::zz: error: address [2001:db8::zz]:123: invalid IPv6 address"}));
}

// Slow: waits out the whole five-second deadline.
TEST(NtpCheckSlow, SilentServerFailsAfterFiveSeconds) {
  auto silent = BoundSocket::open(AF_INET6, 123);
  if (!silent) GTEST_SKIP() << "cannot bind [::1]:123";
  const auto start = std::chrono::steady_clock::now();
  const Lines lines = printedLines([] { ntpCheck("::1"); });
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "NETWORK TIME SYNCHRONIZATION");
  EXPECT_TRUE(lines[1].starts_with("  ::1: error: read udp [::1]:")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("->[::1]:123: i/o timeout")) << lines[1];
  EXPECT_GE(waited, std::chrono::seconds(5));
  EXPECT_LT(waited, std::chrono::seconds(8));
}

}  // namespace
}  // namespace nc
