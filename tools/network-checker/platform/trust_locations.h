// Where the system's trusted root certificates are: OpenSSL's default paths, the variables
// that override them, and the common layouts of Linux distributions.
#pragma once

#include <string>
#include <vector>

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

// Starts OpenSSL once. A static build reads no OpenSSL configuration file, so that no setting
// on the machine can make the process load a shared module. Called before the first question
// to OpenSSL, its default paths included.
void cryptoReady();

}  // namespace nc::platform
