// What the tool probes, in report order, and how long each probe may take: the tables the
// sections run and everything else reads (the data file of the build, the report explainer).
// Values only: no system call and no library behind them.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "build_config.h"

namespace nc {

// The probe time-out: every TCP and TLS probe's; for TLS it covers the connect and the handshake.
inline constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(15);
// Each captive-portal fetch, redirects and body included, gets this long.
inline constexpr std::chrono::milliseconds kCaptiveFetchTimeout = std::chrono::seconds(3);
// The NTP exchange, sending and receiving together, once the socket is open.
inline constexpr std::chrono::milliseconds kNtpTimeout = std::chrono::seconds(5);

// ---- what the tool probes, in report order ---------------------------------------------------
// The host names are build settings (cmake/BuildSettings.cmake, generated into build_config.h);
// the paths, the answers and the order are here. A row more is a probe more.

// A captive-portal answer's length or contents left unchecked.
inline constexpr std::nullopt_t kNoLengthCheck = std::nullopt;
inline constexpr std::nullopt_t kNoContentsCheck = std::nullopt;

// What a captive-portal page answers when nothing stands between the device and the Internet.
struct CaptiveAnswer {
  // The final status code, after redirects.
  int code = 0;
  // The body's length in bytes, 1 or more, or kNoLengthCheck.
  std::optional<std::int64_t> length;
  // Text the body holds somewhere, or kNoContentsCheck.
  std::optional<std::string_view> contents;
};

// One captive-portal probe: an HTTP GET of http://HOST PATH, its redirects followed.
struct CaptiveProbe {
  std::string_view host;
  std::string_view path;
  CaptiveAnswer expected;

  std::string url() const { return "http://" + std::string(host) + std::string(path); }
};

inline constexpr std::array kCaptiveProbes = {
    CaptiveProbe{.host = build::googleCheckHost,
                 .path = "/generate_204",
                 .expected = {.code = 204, .length = kNoLengthCheck, .contents = kNoContentsCheck}},
    CaptiveProbe{.host = build::googleChinaHost,
                 .path = "/generate_204",
                 .expected = {.code = 204, .length = kNoLengthCheck, .contents = kNoContentsCheck}},
    CaptiveProbe{.host = build::googleWebHost,
                 .path = "/blank.html",
                 .expected = {.code = 200, .length = kNoLengthCheck, .contents = kNoContentsCheck}},
    CaptiveProbe{.host = build::appleWebHost,
                 .path = "/library/test/success.html",
                 .expected = {.code = 200, .length = kNoLengthCheck, .contents = "Success"}},
};

// Every row names a code of 1 or more, a length of 1 or more when it checks one, and contents
// that are not empty when it checks them: the body check takes anything less as no check.
static_assert(std::ranges::all_of(kCaptiveProbes, [](const CaptiveProbe& probe) {
  return probe.expected.code >= 1 && probe.expected.length.value_or(1) >= 1 &&
         probe.expected.contents.value_or("x") != "";
}));

// The devices' cloud for one region: the hosts the service sections probe, and the region
// record's answer that selects it (build_config.h: ServiceSet). One row per nc_service_set call
// in cmake/BuildSettings.cmake, which declares every fact of a set once; adding a set is one call
// there. In the order of those calls, which is report order: with every set selected, each group
// of sections runs for the sets in turn.
using build::ServiceSet;
inline constexpr std::array kServiceSets = build::serviceSets;

}  // namespace nc
