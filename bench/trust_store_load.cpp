// Times the tool's trust store the way a TLS probe first uses it: a fresh store over the given
// bundle file and hashed directory, then one verification of a certificate whose issuer is in
// it (a root verifies as its own issuer), which is when the store reads what it needs. Prints
// the verification's outcome, the time (first round, median, largest) and the process's peak
// resident memory.
//
//   trust_store_load BUNDLE|- DIR|- CERT.pem [ROUNDS]
//     prints "ok 1 first_ms X median_ms Y max_ms Z peak_rss_kib N"
//
// Built against the tool's trust store alone (bench/README.md has the figures), from the
// repository's root:
//
//   g++ -O2 -std=c++23 -I tools/network-checker -I lib bench/trust_store_load.cpp \
//       tools/network-checker/platform/trust_{store,index,locations}.cpp \
//       tools/network-checker/platform/{deadline,system,os_error}.cpp \
//       tools/network-checker/core/{escape,pem_scan}.cpp lib/errors/error.cpp \
//       -lfmt -lssl -lcrypto -o trust_store_load

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/openssl_owners.h"
#include "platform/trust_store.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 10;
  nc::platform::TrustLocations where;
  if (std::string(argv[1]) != "-") where.files.emplace_back(argv[1]);
  if (std::string(argv[2]) != "-") where.dirs.emplace_back(argv[2]);
  std::FILE* f = std::fopen(argv[3], "r");
  if (f == nullptr) return 2;
  const nc::platform::X509Ptr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  if (!cert) return 2;

  std::vector<double> ms;
  int ok = 1;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto store = nc::platform::newTrustStore(where);
    if (!store) return 1;
    const nc::platform::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx) return 1;
    X509_STORE_CTX_init(ctx.get(), store->get(), cert.get(), nullptr);
    ok = ok && X509_verify_cert(ctx.get()) == 1;
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const double first = ms.front();
  std::sort(ms.begin(), ms.end());
  std::printf("ok %d first_ms %.2f median_ms %.2f max_ms %.2f peak_rss_kib %ld\n", ok, first,
              ms[ms.size() / 2], ms.back(), ru.ru_maxrss);
  return ok ? 0 : 1;
}
