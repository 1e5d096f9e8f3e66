// A test certificate authority made in-process, and a one-connection server on 127.0.0.1 that
// answers with TLS or with whatever a test needs instead (a plain HTTP reply, silence, a reset).
#pragma once

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/fd.h"
#include "platform/openssl_owners.h"

namespace nc::testkit {

struct KeyAndCert {
  platform::EvpPkeyPtr key;
  platform::X509Ptr cert;
};

struct CertSpec {
  explicit CertSpec(std::string cn, std::string dns = {}, long fromDays = -1, long toDays = 30,
                    bool ca = false)
      : commonName(std::move(cn)),
        dnsName(std::move(dns)),
        validFromDays(fromDays),
        validToDays(toDays),
        isCa(ca) {}
  std::string commonName;
  std::string dnsName;  // subjectAltName; empty for none
  long validFromDays;   // days from now, negative for the past
  long validToDays;
  bool isCa;
};

// Signs with `issuer`, or self-signs when it is null; with `key` when given (a renewed
// certificate of the same key), else with a new one.
inline KeyAndCert makeCert(const CertSpec& spec, const KeyAndCert* issuer,
                           EVP_PKEY* key = nullptr) {
  if (key != nullptr) EVP_PKEY_up_ref(key);
  KeyAndCert out{platform::EvpPkeyPtr(key != nullptr ? key : EVP_EC_gen("P-256")),
                 platform::X509Ptr(X509_new())};
  X509* c = out.cert.get();
  X509_set_version(c, 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  X509_gmtime_adj(X509_getm_notBefore(c), spec.validFromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(c), spec.validToDays * 86400);
  X509_set_pubkey(c, out.key.get());
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1,
                             -1, 0);
  X509* issuerCert = issuer != nullptr ? issuer->cert.get() : c;
  X509_set_issuer_name(c, X509_get_subject_name(issuerCert));

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuerCert, c, nullptr, nullptr, 0);
  auto add = [&](int nid, const std::string& value) {
    const platform::X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    X509_add_ext(c, ext.get(), -1);
  };
  if (spec.isCa) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "CA:FALSE");
    if (!spec.dnsName.empty()) add(NID_subject_alt_name, "DNS:" + spec.dnsName);
  }
  X509_sign(c, issuer != nullptr ? issuer->key.get() : out.key.get(), EVP_sha256());
  return out;
}

// The test's trusted root, written to a file that the TLS client is pointed at.
class TestCa {
 public:
  TestCa() : ca_(makeCert(CertSpec("Test Root CA", "", -1, 30, true), nullptr)) {
    char path[] = "/tmp/nc-test-ca-XXXXXX";
    const int fd = ::mkstemp(path);
    path_ = path;
    FILE* f = ::fdopen(fd, "w");
    PEM_write_X509(f, ca_.cert.get());
    std::fclose(f);
  }
  ~TestCa() { ::unlink(path_.c_str()); }
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& file() const { return path_; }
  KeyAndCert issue(CertSpec spec) const { return makeCert(spec, &ca_); }

 private:
  KeyAndCert ca_;
  std::string path_;
};

// Accepts one connection on 127.0.0.1 and treats it as `mode` says.
class OneShotServer {
 public:
  enum class Mode {
    kTls,              // a TLS handshake with the given certificate
    kTlsNoContent,     // the same, then "204 No Content" to the first request over it
    kPlainHttp,        // a portal's plain HTTP answer to whatever arrives
    kStall,            // accepts and says nothing until the client goes away
    kResetAfterHello,  // reads the ClientHello, then resets the connection
  };

  explicit OneShotServer(Mode mode, const KeyAndCert* identity = nullptr) : mode_(mode) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(listener_.get(), 4);
    if (identity != nullptr) {
      ctx_.reset(SSL_CTX_new(TLS_server_method()));
      SSL_CTX_use_certificate(ctx_.get(), identity->cert.get());
      SSL_CTX_use_PrivateKey(ctx_.get(), identity->key.get());
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() { join(); }
  OneShotServer(const OneShotServer&) = delete;
  OneShotServer& operator=(const OneShotServer&) = delete;

  int port() const { return port_; }

  // Waits for the server's side to end; the server name the client sent (TLS mode) is then
  // readable.
  void join() {
    if (!thread_.joinable()) return;
    ::shutdown(listener_.get(), SHUT_RDWR);  // wakes an accept that never got a client
    thread_.join();
  }
  const std::string& serverNameSeen() const { return sni_; }

 private:
  void serve() {
    // The client closes as soon as its handshake is done, maybe before this side writes its
    // session tickets: that write must fail with EPIPE, not end the test binary.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    pollfd pfd{listener_.get(), POLLIN, 0};
    if (::poll(&pfd, 1, 20'000) <= 0) return;
    platform::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) return;
    // Nothing here may hang the test binary if the client misbehaves.
    const timeval limit{20, 0};
    ::setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(conn.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    char buf[4096];
    switch (mode_) {
      case Mode::kTls:
      case Mode::kTlsNoContent: {
        platform::SslPtr ssl(SSL_new(ctx_.get()));
        SSL_set_fd(ssl.get(), conn.get());
        if (SSL_accept(ssl.get()) == 1) {
          const char* sni = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name);
          sni_ = sni != nullptr ? sni : "";
          if (mode_ == Mode::kTlsNoContent && SSL_read(ssl.get(), buf, sizeof buf) > 0) {
            const char reply[] = "HTTP/1.1 204 No Content\r\n\r\n";
            SSL_write(ssl.get(), reply, sizeof reply - 1);
          }
          while (SSL_read(ssl.get(), buf, sizeof buf) > 0) {
          }
        }
        return;
      }
      case Mode::kPlainHttp: {
        (void)::read(conn.get(), buf, sizeof buf);
        const char reply[] =
            "HTTP/1.1 302 Found\r\nLocation: http://portal.example/\r\nContent-Length: 0\r\n\r\n";
        (void)::send(conn.get(), reply, sizeof reply - 1, MSG_NOSIGNAL);
        while (::read(conn.get(), buf, sizeof buf) > 0) {
        }
        return;
      }
      case Mode::kStall:
        while (::read(conn.get(), buf, sizeof buf) > 0) {
        }
        return;
      case Mode::kResetAfterHello: {
        (void)::read(conn.get(), buf, sizeof buf);
        const linger abort{1, 0};
        ::setsockopt(conn.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        return;  // the close sends a reset
      }
    }
  }

  Mode mode_;
  platform::UniqueFd listener_;
  int port_ = 0;
  platform::SslCtxPtr ctx_;
  std::string sni_;
  std::thread thread_;
};

}  // namespace nc::testkit
