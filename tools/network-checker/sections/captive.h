// The captive-portal probe, exposed for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace nc {

// Each fetch, redirects and body included, gets this long.
inline constexpr std::chrono::milliseconds kProbeTimeout{3000};

// Fetches `url` and checks the answer: the status when `expectedCode` is 1 or more, the body's
// length when `expectedLength` is 1 or more, and that the body holds `expectedContents` when it
// is not empty. Returns the error text of the probe's outcome line, empty when it passes.
std::string captiveOutcome(const std::string& url, int expectedCode, std::int64_t expectedLength,
                           const std::string& expectedContents,
                           std::chrono::milliseconds timeout = kProbeTimeout);

}  // namespace nc
