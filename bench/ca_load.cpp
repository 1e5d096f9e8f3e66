// Times how long OpenSSL takes to load the system's trusted roots into a fresh client context
// (SSL_CTX_set_default_verify_paths: the whole CA bundle file at once, the hashed directory
// only on demand), the step the tool does once per process.
//
//   ca_load [ROUNDS]      prints "roots N first_ms X median_ms Y max_ms Z"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

// By its path: bench.py builds this file alone, with OpenSSL and no include path of the tree.
#include "../tools/network-checker/platform/openssl_owners.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  if (rounds < 1) return 2;
  OPENSSL_init_ssl(0, nullptr);
  std::vector<double> ms;
  int roots = -1;
  for (int i = 0; i < rounds; ++i) {
    const nc::platform::SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return 1;
    const auto t0 = std::chrono::steady_clock::now();
    const int ok = SSL_CTX_set_default_verify_paths(ctx.get());
    const auto t1 = std::chrono::steady_clock::now();
    if (ok != 1) return 1;
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    roots = sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx.get())));
  }
  const double first = ms.front();
  std::sort(ms.begin(), ms.end());
  std::printf("roots %d first_ms %.2f median_ms %.2f max_ms %.2f\n", roots, first,
              ms[ms.size() / 2], ms.back());
  return roots > 0 ? 0 : 1;
}
