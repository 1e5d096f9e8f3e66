// The tool's own words for failures that OpenSSL and libcurl report: a report line must not
// change with the library release a distribution ships (libcurl 7.88 says "Couldn't connect",
// 8.14 "Could not connect"; OpenSSL 3.0 says "sslv3 alert handshake failure", 3.5 "ssl/tls
// alert handshake failure"), so the cause is worded from the library's codes, not its text.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace nc::platform {

// Why a TLS handshake failed, from OpenSSL's packed error code (ERR_peek_error()); 0 when the
// error queue was empty. The texts are those OpenSSL 3.0 printed, now the tool's own.
std::string handshakeCause(unsigned long packedError);

// The packed OpenSSL error code that a message of libcurl's carries ("...: error:0A000410:SSL
// routines::..."), or 0 when it carries none.
unsigned long packedErrorIn(std::string_view message);

// What is known of a failed transfer besides libcurl's message.
struct CurlFailure {
  CURLcode code = CURLE_OK;
  // libcurl's message: read only for the OpenSSL error code it may carry.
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
// note (the HTTP client does that); the words here are for when there is none.
std::optional<std::string> curlCause(const CurlFailure& failure);

}  // namespace nc::platform
