// The captive probes' outcome texts, against loopback pages.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sections/sections.h"
#include "testing/http_server.h"
#include "testing/scoped_env.h"

namespace nc {
namespace {

using namespace std::chrono_literals;
using testkit::LoopbackHttpServer;
using testkit::reply;
using testkit::writeAll;

// Each test starts without proxy variables and leaves the runner's own as they were.
class CaptiveOutcome : public ::testing::Test {
 private:
  // As a fixture member it is set up before the test body and outlives the servers, which are
  // locals of that body.
  testkit::NoProxyEnvironment noProxy_;
};

// One server answers the whole table. A path without a branch of its own, such as /cut, falls
// through to the answer that breaks off.
TEST_F(CaptiveOutcome, PortalAnswersBecomeTheProbesErrorText) {
  LoopbackHttpServer server([](int fd, const std::string& target) {
    if (target == "/generate_204") return writeAll(fd, reply("204 No Content", ""));
    if (target == "/success.html") return writeAll(fd, reply("200 OK", "<HTML>Success</HTML>"));
    // The fetch follows this to /login, so the probe judges the final 200 and that page's body. A
    // case expecting 204 therefore reports "got 200", not "got 302".
    if (target == "/portal") return writeAll(fd, reply("302 Found", "", "Location: /login\r\n"));
    if (target == "/login") return writeAll(fd, reply("200 OK", "<html>Log in here</html>"));
    if (target == "/missing") return writeAll(fd, reply("404 Not Found", "Hello world, not found"));
    // Declares more than it sends, then hangs up.
    writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nSuccess");
  });
  // The lengths can be counted from the bodies: "<HTML>Success</HTML>" has 6 + 7 + 7 = 20 bytes,
  // and /cut sends 7 of its declared 100, which leaves 93. The texts in [[...]] quote the first 10
  // characters of the body.
  struct Case {
    std::string path;
    CaptiveAnswer expected;
    // Empty when the probe should pass.
    std::string want;
  } cases[] = {
      {"/generate_204", {.code = 204, .length = kNoLengthCheck, .contents = kNoContentsCheck}, ""},
      {"/success.html", {.code = 200, .length = kNoLengthCheck, .contents = "Success"}, ""},
      {"/success.html", {.code = 200, .length = 20, .contents = kNoContentsCheck}, ""},
      {"/success.html",
       {.code = 200, .length = 7, .contents = kNoContentsCheck},
       "expected response body of length 7, got 20"},
      {"/portal",
       {.code = 204, .length = kNoLengthCheck, .contents = kNoContentsCheck},
       "expected code 204, got 200"},
      {"/portal", {.code = 200, .length = kNoLengthCheck, .contents = kNoContentsCheck}, ""},
      {"/portal",
       {.code = 200, .length = kNoLengthCheck, .contents = "Success"},
       "expected response body to contain 'Success', but it didn't [[<html>Log ...]]"},
      {"/missing",
       {.code = 200, .length = kNoLengthCheck, .contents = "Success"},
       "expected code 200, got 404; expected response body to contain 'Success', but it didn't "
       "[[Hello worl...]]"},
      {"/cut",
       {.code = 200, .length = kNoLengthCheck, .contents = "Success"},
       "reading response body: transfer closed with 93 bytes remaining to read"},
      // A failed check replaces the read error.
      {"/cut",
       {.code = 204, .length = kNoLengthCheck, .contents = "Success"},
       "expected code 204, got 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.expected.code));
    EXPECT_EQ(captiveOutcome(server.url(c.path), c.expected, 2000ms), c.want);
  }
}

// Slow (about 3 s): the probe's own time-out, not an injected one.
TEST_F(CaptiveOutcome, SlowNoAnswerWithinThreeSecondsIsATimeout) {
  // The handler needs the server it is being passed to, so it reaches it through a pointer. That
  // is set before captiveOutcome sends the first request, so the handler does not see it null.
  LoopbackHttpServer* self = nullptr;
  LoopbackHttpServer server([&](int, const std::string&) { self->waitForStop(); });
  self = &server;
  const auto start = std::chrono::steady_clock::now();
  // No time-out is passed, so the default applies.
  EXPECT_EQ(captiveOutcome(server.url("/generate_204"),
                           {.code = 204, .length = kNoLengthCheck, .contents = kNoContentsCheck}),
            "timeout");
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound catches a fetch that gives up early; the upper one leaves a busy machine
  // several seconds of slack.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 10s);
}

}  // namespace
}  // namespace nc
