// Where the system's trusted roots are, as OpenSSL and the distributions name them.

#include "platform/trust_locations.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

namespace nc::platform {
namespace {

// Bundle files and certificate directories of the common distributions, after OpenSSL's
// compiled-in ones: Debian and Ubuntu, Fedora and RHEL, OpenSUSE, Alpine and others.
constexpr const char* kBundleFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/ssl/cert.pem",
};
constexpr const char* kCertDirs[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

// The first of OpenSSL's compiled-in location and the distributions' that is of the file type
// `type` (S_IFREG or S_IFDIR), if any.
template <std::size_t N>
void takeFirstExisting(const char* compiledIn, const char* const (&common)[N], mode_t type,
                       std::vector<std::string>& out) {
  std::vector<std::string> candidates{compiledIn};
  candidates.insert(candidates.end(), std::begin(common), std::end(common));
  for (const auto& path : candidates) {
    struct stat st = {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type) {
      out.push_back(path);
      return;
    }
  }
}

const char* nonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

void cryptoReady() {
#ifdef NC_STATIC_BUILD
  static const bool ready = OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
#else
  static const bool ready = OPENSSL_init_ssl(0, nullptr) == 1;
#endif
  (void)ready;
}

TrustLocations systemTrustLocations() {
  cryptoReady();
  TrustLocations where;
  if (const char* file = nonEmptyEnv(X509_get_default_cert_file_env())) {
    where.files.emplace_back(file);
    where.filesVariable = X509_get_default_cert_file_env();
  } else {
    takeFirstExisting(X509_get_default_cert_file(), kBundleFiles, S_IFREG, where.files);
  }
  if (const char* dirs = nonEmptyEnv(X509_get_default_cert_dir_env())) {
    std::string_view list = dirs;
    while (!list.empty()) {
      const auto colon = list.find(':');
      const auto dir = list.substr(0, colon);
      if (!dir.empty()) where.dirs.emplace_back(dir);
      list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
    }
    where.dirsVariable = X509_get_default_cert_dir_env();
  } else {
    takeFirstExisting(X509_get_default_cert_dir(), kCertDirs, S_IFDIR, where.dirs);
  }
  return where;
}

}  // namespace nc::platform
