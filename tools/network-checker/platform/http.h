// HTTP GETs through libcurl, for the captive-portal probes: redirects are followed, to http and
// https alike, and an https hop's certificate is verified.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/error.h"
#include "platform/deadline.h"
#include "platform/system.h"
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

// The IPv4 addresses of a host, given up on at the deadline.
using Resolve =
    std::function<Expected<std::vector<std::string>>(std::string_view host, const Deadline&)>;

// How the client finds hosts and trusts servers; the system's resolver and roots by default.
struct HttpClientSetup {
  Resolve resolve;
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
// client's), a certificate that failed verification as "tls handshake with HOST:PORT: CAUSE;
// presented certificate: ..." in the TLS probes' words, or the cause in the tool's words from
// libcurl's code (curlCause, platform/curl_words.h). A hop that a redirect led to fails as
// "redirect to URL: CAUSE", except for the request's time-out. Outside bytes are escaped.
// A failure while reading the body comes back as the response's bodyError with the same texts.
[[nodiscard]] Expected<HttpResponse> httpGet(const std::string& url,
                                             std::chrono::milliseconds timeout,
                                             const BodySink& onBody,
                                             const HttpClientSetup& setup = {});

// The two steps of every hop of a request, which httpGet chains from one redirect to the next:
// the plan says where the hop goes and how, before anything is sent; the run performs it.

// The proxy variables one request reads, each with the name of the variable that held it, for
// wording a setting that cannot be used.
struct ProxyVariables {
  std::string httpName = "HTTP_PROXY";
  std::string http;
  std::string httpsName = "HTTPS_PROXY";
  std::string https;
  std::string noProxy;

  // The first of HTTP_PROXY and http_proxy that is set and not empty, and so on for HTTPS_PROXY
  // and NO_PROXY.
  static ProxyVariables fromEnvironment();
};

// The addresses one request has looked up, by host: a redirect back to a host already seen
// asks no second time.
using LookedUp = std::map<std::string, std::vector<std::string>, std::less<>>;

// What a hop's plan is made from besides its URL.
struct HopInputs {
  ProxyVariables proxies;
  Resolve resolve;                                  // empty: the system's resolver
  Deadline deadline;                                // the whole request's
  std::function<std::int64_t()> now = monotonicNs;  // the clock the time left is read from
};

// One hop as libcurl is to perform it.
struct HopPlan {
  std::string url;
  std::string proxy;  // the proxy setting the hop goes through; empty for none
  // libcurl name-cache entries, "+HOST:PORT:ADDR,ADDR", for every name the hop connects to or
  // hands over (the proxy's, and the page's unless the proxy looks it up): libcurl looks up
  // nothing itself.
  std::vector<std::string> pinned;
  long timeoutMs = 0;  // what is left of the request's time, when the lookups are done
};

// The plan of a hop to `url`: the scheme gate (http and https only), the proxy its scheme's
// variable names unless NO_PROXY exempts the host, the lookups of the names it needs (through
// `in.resolve`, once per request thanks to `lookedUp`), and the time left for it. Sends nothing;
// its failures are worded as httpGet's.
[[nodiscard]] Expected<HopPlan> planHop(const std::string& url, const HopInputs& in,
                                        LookedUp& lookedUp);

// A redirect: where its answer sends the request (the Location, as sent).
struct Redirect {
  std::string location;
};
using HopOutcome = std::variant<HttpResponse, Redirect>;

// One libcurl handle with what every hop of a request shares: the trust store, the body sink,
// and no redirect followed, no proxy variable read and no name looked up by libcurl itself.
class HopRunner {
 public:
  // `store` verifies https hops (null: an https hop fails, having no roots); `onBody`, which
  // must outlive the runner, gets the final response's body.
  HopRunner(X509_STORE* store, const BodySink& onBody);
  ~HopRunner();
  HopRunner(const HopRunner&) = delete;
  HopRunner& operator=(const HopRunner&) = delete;

  // Performs the hop as planned. A redirect answer ends the hop after its headers (its body is
  // not read); any other answer is the response, a failure while its body is read being its
  // bodyError; a failure before the answer is the error.
  [[nodiscard]] Expected<HopOutcome> run(const HopPlan& plan);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace nc::platform
