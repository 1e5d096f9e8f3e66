// Plain HTTP GETs through libcurl, for the captive-portal probes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "platform/deadline.h"
#include "platform/trust_store.h"

namespace nc::platform {

struct HttpResponse {
  long status = 0;  // the final response's status code, after redirects
  // Set when the body broke off before its end; the bytes before the break were delivered.
  std::optional<Error> bodyError;
};

// Receives the final response's body, chunk by chunk, as it arrives. Nothing is kept here.
using BodySink = std::function<void(std::string_view)>;

// Redirects: the kRedirectLimit-th redirect response in a row ends the request ("stopped after
// 10 redirects") instead of being followed, so nine are followed and at most ten requests go out.
inline constexpr long kRedirectLimit = 10;

// How the client finds hosts and trusts servers; the system's resolver and roots by default.
struct HttpClientSetup {
  // The IPv4 addresses of a host, given up on at the deadline.
  std::function<Expected<std::vector<std::string>>(std::string_view host, const Deadline& deadline)>
      resolve;
  const TrustLocations* trust = nullptr;
};

// One GET of `url` with a client of its own: `timeout` bounds the whole request (lookups,
// connects, redirects and body); redirects are followed, to http and https only; nothing is
// decoded (no Accept-Encoding is sent) and no cookies are kept. Every host contacted, each
// redirect's and the proxy's, is looked up once through the tool's resolver, within the time
// left. The proxy of a hop comes from its scheme's variable (HTTP_PROXY or http_proxy for
// http, HTTPS_PROXY or https_proxy for https, upper case first); NO_PROXY, else no_proxy, lists
// the hosts that bypass it.
//
// Redirects are the answers 301, 302, 303, 307 and 308 with a Location; any other answer is
// final. Every proxy scheme libcurl takes is used; behind one that takes an address (socks,
// socks4, socks5) the page's host is looked up here too. The roots of an https hop are read
// within the request's time.
//
// A failure before the final response's headers is the error: "timeout" for any time-out
// (reading the trust store included), "stopped after 10 redirects", "unsupported protocol
// scheme "ftp"", a failed lookup as "dial tcp: lookup HOST ...", a failed connect as "dial tcp
// HOST:PORT: CAUSE", a proxy setting that cannot be used as "HTTP_PROXY: malformed proxy
// setting "http://***@proxy.example:3128"" (credentials never shown, in these words or in the
// client's), or the client's own text of the cause, lower-case and with outside bytes escaped.
// A failure while reading the body comes back as the response's bodyError with the same texts.
[[nodiscard]] Expected<HttpResponse> httpGet(const std::string& url,
                                             std::chrono::milliseconds timeout,
                                             const BodySink& onBody,
                                             const HttpClientSetup& setup = {});

}  // namespace nc::platform
