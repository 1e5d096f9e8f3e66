// The tool's own words for every way a transfer through libcurl fails: a report line must not
// change with the libcurl release a distribution ships (libcurl 7.88 says "Couldn't connect",
// 8.14 "Could not connect"), so each cause is worded from libcurl's codes and the transfer's
// figures, which the HTTP client (platform/http.cpp) reads off the handle; never from its text.
#pragma once

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <optional>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "platform/tls.h"
#include "platform/trust_store.h"

namespace nc::platform {

// The one wording of a request that ran out of its time: "timeout".
Error requestTimedOut();

// What is known of a failed transfer besides libcurl's message.
struct CurlFailure {
  CURLcode code = CURLE_OK;
  // libcurl's message: read only for the OpenSSL error code it may carry, and for which layer
  // reported a read or write error.
  std::string_view message;
  long osErrno = 0;      // CURLINFO_OS_ERRNO
  long proxyCode = 0;    // CURLINFO_PROXY_ERROR (a CURLproxycode)
  long connectCode = 0;  // CURLINFO_HTTP_CONNECTCODE: the proxy's answer to CONNECT
  // The page's server, and the proxy the transfer went through (host empty: none).
  std::string serverHost;
  std::string serverPort;
  std::string proxyHost;
  std::string proxyPort;
  // The body's announced length (-1: none) and the bytes that came, for a body cut short.
  long long expectedBytes = -1;
  long long gotBytes = 0;
};

// The cause of `failure` in the tool's words, from libcurl's code and the transfer's figures:
// libcurl's own texts change from one release to the next ("transfer closed with 95 bytes
// remaining to read" in 7.88, "end of response with 95 bytes missing" in 8.14). Every code an
// HTTP request of the captive probes can meet is worded; nothing comes back for the codes it
// cannot meet (another protocol's, an option the client never sets), for which the caller keeps
// libcurl's text. A failed certificate verification reads best from the verification's own
// note (certificateError); the words here are for when there is none.
std::optional<std::string> curlCause(const CurlFailure& failure);

// A failed transfer as the request's error: the request's time-out, the cause in the tool's
// words (curlCause), or else libcurl's message, escaped and without the secret of
// `proxySetting` (libcurl's messages may repeat the setting, credentials and all).
Error curlError(const CurlFailure& failure, std::string_view proxySetting);

// A connection to the page's server (`failure.serverHost`, reached without a proxy) that failed
// at the socket, in the words of the tool's own TCP probes ("dial tcp www.apple.com:80:
// connection refused"), so that refused, unreachable and reset tell apart in the report;
// libcurl's words for it ("Couldn't connect to server") do not. Nothing when the failure is no
// socket error: libcurl keeps the errno of the transfer's last failed system call, which may be
// an earlier connect attempt's (the first of two addresses refused) when the failure at hand is
// a bad TLS record or a malformed chunk, so a read or write error is the socket's only when
// libcurl's message is its socket-layer one.
std::optional<Error> socketError(const CurlFailure& failure);

// What is known of an https hop whose certificate failed verification.
struct CertificateFailure {
  VerifyNote note;                // what the verification of the hop saw
  long verifyResult = X509_V_OK;  // CURLINFO_SSL_VERIFYRESULT
  TrustReading trust;             // how reading the roots went
  // The page's server, as its URL names it (not yet escaped).
  std::string serverHost;
  std::string serverPort;
  // The proxy the hop went through, as its setting names it (scheme empty: none).
  std::string proxyScheme;
  std::string proxyHost;
  std::string proxyPort;
};

// A certificate that failed to verify, in the TLS probes' words: whose handshake (the page's
// server, or a proxy spoken to over TLS), what failed and the certificate presented
// (verifyFailure). libcurl checks the name itself once the chain has verified, so a failure the
// verification did not note is the name's; the verification's own code stands in where no note
// was taken. The request's time running out while the roots were read is its time-out.
Error certificateError(const CertificateFailure& failure);

// A proxy setting, held by `variable`, that libcurl's URL parser refused (`why`): named with its
// credentials hidden, the cause in the tool's words.
Error malformedProxySetting(std::string_view variable, std::string_view setting, CURLUcode why);

// A proxy setting of a scheme the client does not speak.
Error unsupportedProxyScheme(std::string_view variable, std::string_view scheme,
                             std::string_view setting);

// A redirect whose Location libcurl's URL parser cannot resolve against the URL asked for.
Error unusableRedirect(std::string_view location, CURLUcode why);

}  // namespace nc::platform
