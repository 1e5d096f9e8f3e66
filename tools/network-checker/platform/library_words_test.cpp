#include "platform/library_words.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace nc::platform {
namespace {

unsigned long sslReason(int reason) { return ERR_PACK(ERR_LIB_SSL, 0, reason); }

// The words must be the tool's: OpenSSL 3.5 calls the first "ssl/tls alert handshake failure".
TEST(HandshakeCause, WordsTheReasonWhateverOpenSslReleaseRuns) {
  struct Case {
    unsigned long error;
    std::string want;
  };
  const std::vector<Case> cases = {
      {sslReason(SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE),
       "handshake failed: sslv3 alert handshake failure"},
      {sslReason(SSL_R_TLSV1_ALERT_PROTOCOL_VERSION),
       "handshake failed: tlsv1 alert protocol version"},
      {sslReason(SSL_AD_REASON_OFFSET + 77), "handshake failed: tls alert 77"},
      {sslReason(SSL_R_WRONG_VERSION_NUMBER), "server answered with something that is not TLS"},
      {sslReason(SSL_R_UNEXPECTED_EOF_WHILE_READING),
       "connection closed by the server during the handshake"},
      {sslReason(SSL_R_NO_PROTOCOLS_AVAILABLE), "handshake failed: no protocols available"},
      {0, "handshake failed: unknown error"},
  };
  for (const auto& c : cases) EXPECT_EQ(handshakeCause(c.error), c.want) << c.error;
}

TEST(PackedErrorIn, FindsTheCodeInEitherLibcurlsWording) {
  EXPECT_EQ(packedErrorIn("OpenSSL/3.0.17: error:0A000410:SSL routines::sslv3 alert handshake "
                          "failure"),
            0x0A000410UL);
  EXPECT_EQ(packedErrorIn("TLS connect error: error:0a00010b:SSL routines::wrong version number"),
            0x0A00010BUL);
  EXPECT_EQ(packedErrorIn("OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to a.test:443 "),
            0UL);
  EXPECT_EQ(packedErrorIn("error:00000000:lib(0)::reason(0)"), 0UL);
  EXPECT_EQ(packedErrorIn("error:0A0004"), 0UL);
}

TEST(CurlCause, WordsTheFailuresTheProbeMeetsFromCodesNotText) {
  CurlFailure direct;
  direct.serverHost = "www.apple.com";
  direct.serverPort = "443";
  CurlFailure viaProxy;
  viaProxy.serverHost = "www.apple.com";
  viaProxy.serverPort = "80";
  viaProxy.proxyHost = "proxy.test";
  viaProxy.proxyPort = "1080";
  const auto with = [](CurlFailure f, CURLcode code, std::string_view message = "",
                       long osErrno = 0) {
    f.code = code;
    f.message = message;
    f.osErrno = osErrno;
    return f;
  };
  CurlFailure tunnel = with(viaProxy, CURLE_RECV_ERROR, "CONNECT tunnel failed, response 407");
  tunnel.connectCode = 407;
  CurlFailure socks = with(viaProxy, CURLE_PROXY, "Can't complete SOCKS5 connection to x. (5)");
  socks.proxyCode = CURLPX_REPLY_CONNECTION_REFUSED;
  struct Case {
    CurlFailure failure;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {with(viaProxy, CURLE_COULDNT_CONNECT,
            "Failed to connect to proxy.test port 1080 after 0 ms: Couldn't connect to server",
            ECONNREFUSED),
       "failed to connect to proxy.test port 1080: connection refused"},
      {with(direct, CURLE_COULDNT_CONNECT, "Failed to connect: Could not connect to server"),
       "failed to connect to www.apple.com port 443"},
      // libcurl 7.88 with OpenSSL 3.0, and 8.14 with OpenSSL 3.5: one line.
      {with(direct, CURLE_SSL_CONNECT_ERROR,
            "OpenSSL/3.0.17: error:0A000410:SSL routines::sslv3 alert handshake failure"),
       "tls handshake with www.apple.com:443: handshake failed: sslv3 alert handshake failure"},
      {with(direct, CURLE_SSL_CONNECT_ERROR,
            "TLS connect error: error:0A000410:SSL routines::ssl/tls alert handshake failure"),
       "tls handshake with www.apple.com:443: handshake failed: sslv3 alert handshake failure"},
      {with(direct, CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL", ECONNRESET),
       "tls handshake with www.apple.com:443: connection reset by peer"},
      {with(direct, CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL"),
       "tls handshake with www.apple.com:443: connection closed by the server during the "
       "handshake"},
      {with(direct, CURLE_RECV_ERROR,
            "OpenSSL SSL_read: error:0A000119:SSL routines::decryption "
            "failed or bad record mac"),
       "tls connection with www.apple.com:443: decryption failed or bad record mac"},
      {with(direct, CURLE_RECV_ERROR, "Recv failure: Connection reset by peer"),
       "failure when receiving data from the peer"},
      {tunnel, "proxy proxy.test:1080 refused the tunnel: CONNECT answered with code 407"},
      {socks,
       "SOCKS proxy proxy.test:1080: connection refused by the destination (as the proxy "
       "reports)"},
      {with(direct, CURLE_WEIRD_SERVER_REPLY, "Invalid status line"),
       "the server's answer is not valid HTTP"},
      {with(direct, CURLE_COULDNT_RESOLVE_HOST, "Could not resolve hostname"),
       "could not resolve host www.apple.com"},
      {with(direct, CURLE_ABORTED_BY_CALLBACK, "Callback aborted"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(curlCause(c.failure), c.want) << c.failure.code << " " << c.failure.message;
  }
}

}  // namespace
}  // namespace nc::platform
