// CAPTIVE PORTAL CHECK: HTTP fetches (http URLs, redirects followed) of public pages whose answers
// are known. A network that intercepts web traffic answers differently, or not at all.

#include <chrono>
#include <string>

#include "core/captive_body.h"
#include "report.h"
#include "sections/sections.h"

namespace nc {

std::string captiveOutcome(const std::string& url, const CaptiveAnswer& expected,
                           std::chrono::milliseconds timeout, const Net& net) {
  BodyCheck body(std::string(expected.contents.value_or("")));
  const auto response =
      net.httpGet(url, timeout, [&body](std::string_view chunk) { body.feed(chunk); });
  if (!response) return response.error().text();

  // Failed checks say more than a broken-off body, so they take its place. Below 1, the body
  // check leaves the length unchecked.
  std::string failures =
      body.failures(expected.code, response->status, expected.length.value_or(0));
  if (!failures.empty()) return failures;
  if (response->bodyError) return Error("reading response body", *response->bodyError).text();
  return {};
}

void captiveCheck(const Net& net, std::span<const CaptiveProbe> probes) {
  p("CAPTIVE PORTAL CHECK");
  for (const CaptiveProbe& probe : probes) {
    // One outcome line per probe, "  URL [OK]" or "  URL: error: TEXT".
    const std::string url = probe.url();
    const std::string error = captiveOutcome(url, probe.expected, kCaptiveFetchTimeout, net);
    if (error.empty()) {
      p("  {} [OK]", url);
    } else {
      p("  {}: error: {}", url, error);
    }
  }
}

}  // namespace nc
