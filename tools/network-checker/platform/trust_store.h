// The system's trusted root certificates, found as OpenSSL's default paths and the common
// layouts of Linux distributions name them, shared by the TLS probes and the HTTP client.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "error.h"

namespace nc::platform {

// Where trusted roots are read from: PEM bundle files, and hashed certificate directories
// (files named by subject hash, as `openssl rehash` makes them).
struct TrustLocations {
  std::vector<std::string> files;
  std::vector<std::string> dirs;
};

// The system's locations. SSL_CERT_FILE names the bundle and SSL_CERT_DIR the directories (a
// colon-separated list), as OpenSSL reads them; otherwise the bundle is the first that exists
// of OpenSSL's compiled-in file and the distributions' bundle paths, and the directory the
// first that exists of OpenSSL's compiled-in directory, /etc/ssl/certs and /etc/pki/tls/certs.
TrustLocations systemTrustLocations();

struct X509StoreFree {
  void operator()(X509_STORE* s) const;
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreFree>;

// A store that trusts every root at `where`. Roots are looked up on demand: a chain's issuer
// is looked for in the hashed directories first, and the bundle files are parsed, once, only
// when the directories do not have it. A healthy run on a system with hash links never parses
// the whole bundle.
Expected<X509StorePtr> newTrustStore(const TrustLocations& where);

// The store of the system's locations, made on first use and shared for the rest of the run.
Expected<X509_STORE*> systemTrustStore();

// Starts OpenSSL once. A static build reads no OpenSSL configuration file, so that no setting
// on the machine can make the process load a shared module.
void cryptoReady();

}  // namespace nc::platform
