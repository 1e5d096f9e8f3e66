// CAPTIVE PORTAL CHECK: plain HTTP fetches of public pages whose answers are known. A network
// that intercepts web traffic answers differently, or not at all.

#include <chrono>
#include <string>

#include "build_config.h"
#include "core/captive_body.h"
#include "report.h"
#include "sections/sections.h"

namespace nc {

std::string captiveOutcome(const std::string& url, int expectedCode, std::int64_t expectedLength,
                           const std::string& expectedContents, std::chrono::milliseconds timeout,
                           const Net& net) {
  BodyCheck body(expectedContents);
  const auto response =
      net.httpGet(url, timeout, [&body](std::string_view chunk) { body.feed(chunk); });
  if (!response) return response.error().text();

  // Failed checks say more than a broken-off body, so they take its place.
  std::string failures = body.failures(expectedCode, response->status, expectedLength);
  if (!failures.empty()) return failures;
  if (response->bodyError) return Error("reading response body", *response->bodyError).text();
  return {};
}

namespace {

// Runs one probe and prints its outcome line, "  URL [OK]" or "  URL: error: TEXT".
void testCaptivePortal(const std::string& url, int expectedCode, std::int64_t expectedLength,
                       const std::string& expectedContents, const Net& net) {
  const std::string error =
      captiveOutcome(url, expectedCode, expectedLength, expectedContents, kProbeTimeout, net);
  if (error.empty()) {
    p("  {} [OK]", url);
  } else {
    p("  {}: error: {}", url, error);
  }
}

}  // namespace

void captiveCheck(const Net& net) {
  p("CAPTIVE PORTAL CHECK");
  const auto http = [](std::string_view host, std::string_view path) {
    return "http://" + std::string(host) + std::string(path);
  };
  testCaptivePortal(http(build::googleCheckHost, "/generate_204"), 204, 0, "", net);
  testCaptivePortal(http(build::googleChinaHost, "/generate_204"), 204, 0, "", net);
  testCaptivePortal(http(build::googleWebHost, "/blank.html"), 200, 0, "", net);
  testCaptivePortal(http(build::appleWebHost, "/library/test/success.html"), 200, -1, "Success",
                    net);
}

}  // namespace nc
