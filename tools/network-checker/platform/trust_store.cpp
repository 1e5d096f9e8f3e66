// The system's trusted roots: where they are, and a store that reads them on demand.

#include "platform/trust_store.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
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
    struct stat st {};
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

// The bundle files of one store, parsed into it the first time an issuer is missed.
struct Bundle {
  std::vector<std::string> files;
  bool loaded = false;
};

int bundleBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                    X509_OBJECT* ret) {
  auto* bundle = static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (bundle == nullptr || store == nullptr || type != X509_LU_X509) return 0;
  if (!bundle->loaded) {
    bundle->loaded = true;
    for (const auto& file : bundle->files) {
      X509_load_cert_crl_file(lookup, file.c_str(), X509_FILETYPE_PEM);
    }
    ERR_clear_error();  // an unreadable bundle is a bundle without roots
  }
  if (X509_STORE_lock(store) != 1) return 0;
  X509_OBJECT* found =
      X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* cert = found != nullptr ? X509_OBJECT_get0_X509(found) : nullptr;
  const int ok = cert != nullptr && X509_OBJECT_set1_X509(ret, cert);
  // A lookup hands back the store's own certificate without a reference of its own, as the
  // hashed-directory lookup does; the caller takes the reference it keeps.
  if (ok) X509_free(cert);
  X509_STORE_unlock(store);
  return ok;
}

int bundleFree(X509_LOOKUP* lookup) {
  delete static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup));
  X509_LOOKUP_set_method_data(lookup, nullptr);
  return 1;
}

X509_LOOKUP_METHOD* bundleMethod() {
  static X509_LOOKUP_METHOD* method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("bundle parsed on a miss");
    if (m != nullptr) {
      X509_LOOKUP_meth_set_get_by_subject(m, bundleBySubject);
      X509_LOOKUP_meth_set_shutdown(m, bundleFree);
    }
    return m;
  }();
  return method;
}

}  // namespace

void X509StoreFree::operator()(X509_STORE* s) const { X509_STORE_free(s); }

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
  } else {
    takeFirstExisting(X509_get_default_cert_dir(), kCertDirs, S_IFDIR, where.dirs);
  }
  return where;
}

Expected<X509StorePtr> newTrustStore(const TrustLocations& where) {
  cryptoReady();
  X509StorePtr store(X509_STORE_new());
  if (!store) return fail("creating a certificate store");
  if (!where.dirs.empty()) {
    X509_LOOKUP* dir = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir());
    if (dir == nullptr) return fail("creating a certificate directory lookup");
    for (const auto& d : where.dirs) X509_LOOKUP_add_dir(dir, d.c_str(), X509_FILETYPE_PEM);
  }
  if (!where.files.empty()) {
    X509_LOOKUP_METHOD* method = bundleMethod();
    X509_LOOKUP* lookup = method != nullptr ? X509_STORE_add_lookup(store.get(), method) : nullptr;
    if (lookup == nullptr) return fail("creating a certificate bundle lookup");
    X509_LOOKUP_set_method_data(lookup, new Bundle{where.files, false});
  }
  ERR_clear_error();
  return store;
}

Expected<X509_STORE*> systemTrustStore() {
  static Expected<X509StorePtr> shared = newTrustStore(systemTrustLocations());
  if (!shared) return std::unexpected(shared.error());
  return shared->get();
}

}  // namespace nc::platform
