/*
 * Pins the tool's wording of TLS handshake failures and the reading of packed error codes out of
 * libcurl's messages. The wording cases build their codes from OpenSSL's constants and the parsing
 * cases use literal text, so neither needs a socket or a real handshake.
 */
#include "platform/library_words.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>
#include <vector>

namespace nc::platform {
namespace {

// With OpenSSL 3 the library number, 20, lands at bit 23, so reason 1040 (0x410) packs to
// 0x0A000410, the code the parsing test reads.
unsigned long sslReason(int reason) { return ERR_PACK(ERR_LIB_SSL, 0, reason); }

// The words must be the tool's: OpenSSL 3.5 calls the first "ssl/tls alert handshake failure".
TEST(HandshakeCause, WordsTheReasonWhateverOpenSslReleaseRuns) {
  struct Case {
    unsigned long error;
    std::string want;
  };
  // Alert 77 has no assigned name, so it must be reported by number.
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
  // Lower-case hex digits must give the same number.
  EXPECT_EQ(packedErrorIn("TLS connect error: error:0a00010b:SSL routines::wrong version number"),
            0x0A00010BUL);
  EXPECT_EQ(packedErrorIn("OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to a.test:443 "),
            0UL);
  EXPECT_EQ(packedErrorIn("error:00000000:lib(0)::reason(0)"), 0UL);
  // Six digits are a cut-off code, which counts as none rather than as 0x0A0004.
  EXPECT_EQ(packedErrorIn("error:0A0004"), 0UL);
}

}  // namespace
}  // namespace nc::platform
