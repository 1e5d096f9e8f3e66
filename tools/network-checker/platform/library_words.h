// The tool's own words for failures that OpenSSL reports: a report line must not change with the
// library release a distribution ships (OpenSSL 3.0 says "sslv3 alert handshake failure", 3.5
// "ssl/tls alert handshake failure"), so the cause is worded from OpenSSL's codes, not its text.
// libcurl's failures are worded in platform/curl_words.h, from these where TLS is the cause.
#pragma once

#include <string>
#include <string_view>

namespace nc::platform {

// Why a TLS handshake failed, from OpenSSL's packed error code (ERR_peek_error()); 0 when the
// error queue was empty. The texts are those OpenSSL 3.0 printed, now the tool's own.
std::string handshakeCause(unsigned long packedError);

// The words of one packed OpenSSL error's reason alone ("decryption failed or bad record mac",
// "sslv3 alert handshake failure"), as handshakeCause words those it has no words of its own for.
std::string sslReasonText(unsigned long packedError);

// A peer that hung up during the handshake.
std::string closedDuringHandshake();

// The packed OpenSSL error code that a message of libcurl's carries ("...: error:0A000410:SSL
// routines::..."), or 0 when it carries none.
unsigned long packedErrorIn(std::string_view message);

}  // namespace nc::platform
