// A TLS client handshake with full verification against the system's trusted roots.
#pragma once

#include <openssl/ssl.h>

#include <string>
#include <string_view>

#include "errors/error.h"
#include "platform/dialer.h"
#include "platform/trust_store.h"

namespace nc::platform {

// Dials `ip`:`port`, completes a TLS handshake under `serverName` (sent as SNI and checked
// against the certificate) and closes again with a close_notify; the connect and the
// handshake share `deadline`. No client certificate, no ALPN, the library's default versions
// and suites. The system's trusted roots, or those at `trust` when given (for tests).
// Errors read "dial tcp IP:PORT: CAUSE" or "tls handshake with IP:PORT: CAUSE".
[[nodiscard]] Status tlsHandshake(std::string_view ip, int port, std::string_view serverName,
                                  const Deadline& deadline, const TrustLocations* trust = nullptr);

// What a certificate verification saw: the presented leaf, and the first failure with the
// certificate it was about. Kept for the words of the error.
struct VerifyNote {
  bool failed = false;
  int error = X509_V_OK;
  int depth = 0;
  std::string serverName;  // the name the client sent (SNI), escaped; empty when none
  bool leafSeen = false;
  std::string leafSubject;
  std::string leafIssuer;
  bool leafSelfSigned = false;
  std::string notBefore;  // of the certificate that failed
  std::string notAfter;
};

// Has the verification of every connection made from `ctx` fill `note` (for contexts another
// library makes, libcurl's), its verify mode unchanged. `note` must outlive the connections.
void noteVerifyFailures(SSL_CTX* ctx, VerifyNote* note);

// A failed verification in the TLS probes' words: "certificate signed by unknown authority",
// "certificate is not valid for NAME", "certificate has expired (...)" and the like, followed
// by "; presented certificate: subject "...", issuer "..."" when the leaf was seen.
std::string verifyCause(const VerifyNote& note, std::string_view serverName);

// verifyCause, unless the trust store's reading explains the failure better: no root at all
// ("no trusted root certificates to verify against (...)"), or broken locations ("...; trust
// store: ...") when the failure is about the issuer.
std::string verifyFailure(const VerifyNote& note, std::string_view serverName,
                          const TrustReading& trust);

}  // namespace nc::platform
