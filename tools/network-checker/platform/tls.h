// A TLS client handshake with full verification against the system's trusted roots.
#pragma once

#include <string>
#include <string_view>

#include "error.h"
#include "platform/dialer.h"
#include "platform/trust_store.h"

namespace nc::platform {

// Dials `ip`:`port`, completes a TLS handshake under `serverName` (sent as SNI and checked
// against the certificate) and closes again with a close_notify; the connect and the
// handshake share `deadline`. No client certificate, no ALPN, the library's default versions
// and suites. The system's trusted roots, or those at `trust` when given (for tests).
// Errors read "dial tcp IP:PORT: CAUSE" or "tls handshake with IP:PORT: CAUSE".
Status tlsHandshake(std::string_view ip, int port, std::string_view serverName,
                    const Deadline& deadline, const TrustLocations* trust = nullptr);

}  // namespace nc::platform
