// The OpenSSL side of the trust store: a store whose issuer lookups are hooks into a TrustIndex
// kept on the store itself, and the deadline and reading of that index.

#include "platform/trust_store.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <vector>

namespace nc::platform {
namespace {

int indexSlot() {
  static const int slot = X509_STORE_get_ex_new_index(
      0, nullptr, nullptr, nullptr, [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
        delete static_cast<TrustIndex*>(ptr);
      });
  return slot;
}

TrustIndex* indexOf(X509_STORE* store) {
  return store != nullptr ? static_cast<TrustIndex*>(X509_STORE_get_ex_data(store, indexSlot()))
                          : nullptr;
}

// How well `candidate` does as the issuer of `cert`: 3 when it issued it, is valid at the
// verification time and its key verifies the signature; 2 when only the time is wrong; 1 when
// the names and key identifiers match but the signature does not verify; 0 when it did not
// issue it.
int issuerFit(X509_STORE_CTX* ctx, X509* cert, X509* candidate) {
  if (X509_check_issued(candidate, cert) != X509_V_OK) return 0;
  EVP_PKEY* key = X509_get0_pubkey(candidate);
  if (key == nullptr || X509_verify(cert, key) != 1) {
    ERR_clear_error();
    return 1;
  }
  const X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  time_t at = 0;
  time_t* when = nullptr;
  if ((X509_VERIFY_PARAM_get_flags(param) & X509_V_FLAG_USE_CHECK_TIME) != 0) {
    at = X509_VERIFY_PARAM_get_time(param);
    when = &at;
  }
  const bool current = X509_cmp_time(X509_get0_notBefore(candidate), when) < 0 &&
                       X509_cmp_time(X509_get0_notAfter(candidate), when) > 0;
  return current ? 3 : 2;
}

// The verification's issuer lookup: every candidate of the directories, then, when none of
// them fits, every candidate of the bundles; the best fit wins, the latest expiry among equals.
int getIssuer(X509** issuer, X509_STORE_CTX* ctx, X509* cert) {
  *issuer = nullptr;
  TrustIndex* index = indexOf(X509_STORE_CTX_get0_store(ctx));
  if (index == nullptr) return 0;
  const X509_NAME* name = X509_get_issuer_name(cert);
  X509* best = nullptr;
  int bestFit = 0;
  const auto consider = [&](const std::vector<X509*>& candidates) {
    for (X509* c : candidates) {
      const int fit = issuerFit(ctx, cert, c);
      if (fit > bestFit ||
          (fit == bestFit && fit > 0 &&
           ASN1_TIME_compare(X509_get0_notAfter(c), X509_get0_notAfter(best)) > 0)) {
        best = c;
        bestFit = fit;
      }
    }
  };
  consider(index->fromDirs(name));
  if (bestFit < 3) consider(index->fromBundles(name));
  if (best == nullptr) return 0;
  X509_up_ref(best);
  *issuer = best;
  return 1;
}

// Certificates of subject `name` in the store, for the checks that ask whether a certificate
// is itself trusted: the directories', else the bundles'.
STACK_OF(X509) * lookupCerts(X509_STORE_CTX* ctx, const X509_NAME* name) {
  TrustIndex* index = indexOf(X509_STORE_CTX_get0_store(ctx));
  if (index == nullptr) return nullptr;
  auto found = index->fromDirs(name);
  if (found.empty()) found = index->fromBundles(name);
  if (found.empty()) return nullptr;
  STACK_OF(X509)* out = sk_X509_new_null();
  if (out == nullptr) return nullptr;
  for (X509* c : found) {
    if (X509_up_ref(c) != 1) continue;
    if (sk_X509_push(out, c) <= 0) X509_free(c);
  }
  return out;
}

}  // namespace

Expected<X509StorePtr> newTrustStore(const TrustLocations& where) {
  cryptoReady();
  X509StorePtr store(X509_STORE_new());
  if (!store) return fail("creating a certificate store");
  // The store owns its index from here on: the slot's free callback deletes it with the store.
  auto index = std::make_unique<TrustIndex>(where);
  if (X509_STORE_set_ex_data(store.get(), indexSlot(), index.get()) != 1) {
    return fail("creating a certificate store");
  }
  index.release();
  X509_STORE_set_get_issuer(store.get(), getIssuer);
  X509_STORE_set_lookup_certs(store.get(), lookupCerts);
  ERR_clear_error();
  return store;
}

Expected<X509_STORE*> systemTrustStore() {
  static Expected<X509StorePtr> shared = newTrustStore(systemTrustLocations());
  if (!shared) return std::unexpected(shared.error());
  return shared->get();
}

TrustReadingDeadline::TrustReadingDeadline(X509_STORE* store, const Deadline& deadline)
    : store_(store), previous_(nullptr) {
  if (TrustIndex* index = indexOf(store_)) {
    previous_ = index->deadline();
    index->readUntil(&deadline);
  }
}

TrustReadingDeadline::~TrustReadingDeadline() {
  if (TrustIndex* index = indexOf(store_)) index->restoreDeadline(previous_);
}

TrustReading trustReading(X509_STORE* store) {
  TrustIndex* index = indexOf(store);
  return index != nullptr ? index->reading() : TrustReading{};
}

}  // namespace nc::platform
