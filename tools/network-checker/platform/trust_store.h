// The system's trusted root certificates, found as OpenSSL's default paths and the common
// layouts of Linux distributions name them, shared by the TLS probes and the HTTP client.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "errors/error.h"
#include "platform/deadline.h"

namespace nc::platform {

// Where trusted roots are read from: PEM bundle files, and hashed certificate directories
// (files named by subject hash, as `openssl rehash` makes them).
struct TrustLocations {
  TrustLocations() = default;
  TrustLocations(std::vector<std::string> bundleFiles, std::vector<std::string> hashedDirs)
      : files(std::move(bundleFiles)), dirs(std::move(hashedDirs)) {}

  std::vector<std::string> files;
  std::vector<std::string> dirs;
  // The variables that named them ("SSL_CERT_FILE", "SSL_CERT_DIR"), empty when the locations
  // were found in the usual places: a named location that is missing is worth saying.
  std::string filesVariable;
  std::string dirsVariable;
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

// A store that trusts every root at `where`, read on demand. For a certificate's issuer every
// candidate of that subject is tried, from the directories first and then from the bundles:
// the first that issued it, is valid now and whose key verifies its signature is taken, so an
// expired or re-keyed copy in one location never hides a good root in another. A healthy run
// on a system with hash links reads one directory file per root it needs and never the whole
// bundle. Files are opened without blocking and only regular files are read; a bundle is read
// block by block, every certificate that parses is kept (a malformed block is skipped and
// counted), and its certificates are indexed by subject, not held in memory.
[[nodiscard]] Expected<X509StorePtr> newTrustStore(const TrustLocations& where);

// The store of the system's locations, made on first use and shared for the rest of the run.
[[nodiscard]] Expected<X509_STORE*> systemTrustStore();

// While alive, reading `store`'s locations stops at `deadline`: the probe that needs a root
// pays for finding it, within its own time.
class TrustReadingDeadline {
 public:
  TrustReadingDeadline(X509_STORE* store, const Deadline& deadline);
  ~TrustReadingDeadline();
  TrustReadingDeadline(const TrustReadingDeadline&) = delete;
  TrustReadingDeadline& operator=(const TrustReadingDeadline&) = delete;

 private:
  X509_STORE* store_;
  const Deadline* previous_;
};

// What reading a store's locations ran into, for the text of a failed verification.
struct TrustReading {
  // Reading stopped at a deadline before the store was searched through.
  bool timedOut = false;
  // The location being read then.
  std::string readingWhere;
  // Not a single root anywhere: no bundle certificate and no hash-named directory entry.
  bool noRoots = false;
  // What is wrong with the locations, worded for a report line ("SSL_CERT_FILE names
  // /x.pem: no such file or directory", "/etc/ssl/cert.pem: 1 malformed certificate
  // skipped"), escaped; empty when nothing is.
  std::vector<std::string> problems;
};
[[nodiscard]] TrustReading trustReading(X509_STORE* store);

// Starts OpenSSL once. A static build reads no OpenSSL configuration file, so that no setting
// on the machine can make the process load a shared module.
void cryptoReady();

}  // namespace nc::platform
