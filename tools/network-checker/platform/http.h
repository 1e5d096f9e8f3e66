// Plain HTTP GETs through libcurl, for the captive-portal probes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace nc::platform {

struct HttpResponse {
  long status = 0;  // the final response's status code, after redirects
  // Set when the body broke off before its end; the bytes before the break were delivered.
  std::optional<Error> bodyError;
};

// Receives the final response's body, chunk by chunk, as it arrives. Nothing is kept here.
using BodySink = std::function<void(std::string_view)>;

// Redirects: the tenth redirect response in a row ends the request instead of being followed,
// so at most ten requests go out.
inline constexpr long kMaxRedirectsFollowed = 9;

// One GET of `url` with a client of its own: `timeout` bounds the whole request (lookup,
// connect, redirects and body); redirects are followed, to http and https only; nothing is
// decoded (no Accept-Encoding is sent) and no cookies are kept. The proxy comes from
// HTTP_PROXY, else http_proxy; NO_PROXY, else no_proxy, lists the hosts that bypass it.
//
// A failure before the final response's headers is the error: "timeout" for any time-out,
// "stopped after 10 redirects", or the client's own text of the cause ("could not resolve host:
// www.example.com"), lower-case and with outside bytes escaped. A failure while reading the
// body comes back as the response's bodyError with the same texts.
Expected<HttpResponse> httpGet(const std::string& url, std::chrono::milliseconds timeout,
                               const BodySink& onBody);

}  // namespace nc::platform
