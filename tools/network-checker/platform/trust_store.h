// The system's trusted root certificates as an OpenSSL store, shared by the TLS probes and the
// HTTP client: the store's issuer lookups are answered from a TrustIndex over the locations.
#pragma once

#include <openssl/types.h>

#include "errors/error.h"
#include "platform/deadline.h"
#include "platform/openssl_owners.h"
#include "platform/trust_index.h"
#include "platform/trust_locations.h"

namespace nc::platform {

// A store that trusts every root at `where`, read on demand. For a certificate's issuer every
// candidate of that subject is tried, from the directories first and then from the bundles:
// the first that issued it, is valid now and whose key verifies its signature is taken, so an
// expired or re-keyed copy in one location never hides a good root in another. A healthy run
// on a system with hash links reads one directory file per root it needs and never the whole
// bundle (see TrustIndex for how the locations are read).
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

// What reading `store`'s locations ran into (nothing for a store not made by newTrustStore).
[[nodiscard]] TrustReading trustReading(X509_STORE* store);

}  // namespace nc::platform
