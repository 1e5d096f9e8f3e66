// TLS handshakes with full verification, and the words for how one failed.

#include "platform/tls.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "core/escape.h"
#include "core/netforms.h"
#include "platform/library_words.h"
#include "platform/openssl_owners.h"
#include "platform/os_error.h"
#include "platform/system.h"
#include "platform/trust_locations.h"
#include "platform/trust_store.h"

namespace nc::platform {

namespace {

// The peer closed the connection before the handshake was done, whichever way that shows.
constexpr std::string_view kClosedDuringHandshake =
    "connection closed by the server during the handshake";

// Certificate names come from the network: at most this many bytes of one are kept.
constexpr std::size_t kMaxNameBytes = 200;

std::string nameText(const X509_NAME* name) {
  BioPtr mem(BIO_new(BIO_s_mem()));
  if (!mem || name == nullptr) return "?";
  // Only the RFC 2253 layout: every byte outside printable ASCII is escaped by us below.
  const unsigned long flags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB & ~ASN1_STRFLGS_ESC_CTRL;
  X509_NAME_print_ex(mem.get(), name, 0, flags);
  char* data = nullptr;
  const long n = BIO_get_mem_data(mem.get(), &data);
  if (n <= 0 || data == nullptr) return "";
  return escapeBounded(std::string_view(data, static_cast<std::size_t>(n)), kMaxNameBytes);
}

std::string utcText(const std::tm& tm) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string asn1TimeText(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return "?";
  return utcText(tm);
}

std::string nowUtcText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return utcText(tm);
}

// Where the verify callback finds the note of a connection: on the SSL object (the TLS
// probes') or, failing that, on its context (libcurl makes the SSL objects of its connections
// and keeps its own data in their app data).
int sslNoteIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}
int contextNoteIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void noteLeaf(VerifyNote& note, X509* leaf) {
  note.leafSubject = nameText(X509_get_subject_name(leaf));
  note.leafIssuer = nameText(X509_get_issuer_name(leaf));
  note.leafSelfSigned = X509_self_signed(leaf, 0) == 1;
  note.leafSeen = true;
}

int noteVerifyFailure(int ok, X509_STORE_CTX* store) {
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return ok;
  auto* note = static_cast<VerifyNote*>(SSL_get_ex_data(ssl, sslNoteIndex()));
  if (note == nullptr) {
    note = static_cast<VerifyNote*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextNoteIndex()));
  }
  if (note == nullptr || note->failed) return ok;
  if (ok == 1) {
    // The leaf as presented, for a failure found after the chain verified (a name that does not
    // match, where the client checks it itself).
    if (X509_STORE_CTX_get_error_depth(store) == 0 && !note->leafSeen) {
      if (X509* leaf = X509_STORE_CTX_get0_cert(store)) noteLeaf(*note, leaf);
    }
    return ok;
  }
  note->failed = true;
  note->error = X509_STORE_CTX_get_error(store);
  note->depth = X509_STORE_CTX_get_error_depth(store);
  if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
    note->serverName = escapeBounded(name, kMaxNameBytes);
  }
  if (X509* leaf = X509_STORE_CTX_get0_cert(store)) noteLeaf(*note, leaf);
  if (X509* bad = X509_STORE_CTX_get_current_cert(store)) {
    note->notBefore = asn1TimeText(X509_get0_notBefore(bad));
    note->notAfter = asn1TimeText(X509_get0_notAfter(bad));
  }
  return ok;
}

Expected<SslCtxPtr> newContext() {
  cryptoReady();
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return fail("creating tls context");
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, noteVerifyFailure);
  return ctx;
}

// The system's trusted roots are set up once and the context is shared read-only; each probe
// gets its own SSL object.
Expected<SSL_CTX*> systemContext() {
  static Expected<SslCtxPtr> shared = []() -> Expected<SslCtxPtr> {
    auto ctx = newContext();
    if (!ctx) return ctx;
    auto store = systemTrustStore();
    if (!store) return std::unexpected(store.error());
    SSL_CTX_set1_cert_store(ctx->get(), *store);
    return ctx;
  }();
  if (!shared) return std::unexpected(shared.error());
  return shared->get();
}

std::string presented(const VerifyNote& note) {
  if (!note.leafSeen) return {};
  return fmt::format("; presented certificate: subject \"{}\", issuer \"{}\"{}", note.leafSubject,
                     note.leafIssuer, note.leafSelfSigned ? " (self-signed)" : "");
}

bool unknownAuthority(int error) {
  switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string verifyCause(const VerifyNote& note, std::string_view serverName) {
  const std::string window = fmt::format("current time {}, valid from {} to {}", nowUtcText(),
                                         note.notBefore, note.notAfter);
  const char* which = note.depth == 0 ? "certificate" : "issuing certificate";
  if (unknownAuthority(note.error))
    return "certificate signed by unknown authority" + presented(note);
  switch (note.error) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return fmt::format("certificate is not valid for {}{}", serverName, presented(note));
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return fmt::format("{} has expired ({}){}", which, window, presented(note));
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return fmt::format("{} is not yet valid ({}){}", which, window, presented(note));
    default: {
      return "certificate verification failed: " +
             lowerCase(X509_verify_cert_error_string(note.error)) + presented(note);
    }
  }
}

void noteVerifyFailures(SSL_CTX* ctx, VerifyNote* note) {
  SSL_CTX_set_ex_data(ctx, contextNoteIndex(), note);
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), noteVerifyFailure);
}

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

}  // namespace

std::string verifyFailure(const VerifyNote& note, std::string_view serverName,
                          const TrustReading& trust) {
  const bool aboutIssuer = unknownAuthority(note.error) || note.depth > 0;
  if (aboutIssuer && trust.noRoots) {
    return "no trusted root certificates to verify against (" + joined(trust.problems) + ")" +
           presented(note);
  }
  std::string text = verifyCause(note, serverName);
  if (aboutIssuer && !trust.problems.empty()) text += "; trust store: " + joined(trust.problems);
  return text;
}

namespace {

// A failed verification, with what the trust store's reading ran into when that can be the
// reason: roots that could not all be read in the probe's time, no root at all (a machine
// without the CA certificates, which would otherwise read exactly like an interception), or
// locations that are missing or partly broken.
Error verifyError(const VerifyNote& note, std::string_view serverName, X509_STORE* store,
                  const Deadline& deadline) {
  const TrustReading trust = trustReading(store);
  if (trust.timedOut) {
    return fail("reading the trusted root certificates at " + trust.readingWhere,
                timedOutAfter(deadline.budget))
        .error();
  }
  return Error(verifyFailure(note, serverName, trust));
}

std::string sslErrorCause() { return handshakeCause(ERR_peek_error()); }

}  // namespace

Status tlsHandshake(std::string_view ip, int port, std::string_view serverName,
                    const Deadline& deadline, const TrustLocations* trust) {
  // Covers the close_notify too: the peer may have reset by then.
  SigpipeGuard noSigpipe;
  const std::string where = "tls handshake with " + hostPort(ip, port);

  SslCtxPtr own;
  SSL_CTX* ctx = nullptr;
  if (trust == nullptr) {
    auto sys = systemContext();
    if (!sys) return fail(where, sys.error());
    ctx = *sys;
  } else {
    auto made = newContext();
    if (!made) return fail(where, made.error());
    auto store = newTrustStore(*trust);
    if (!store) return fail(where, store.error());
    own = std::move(*made);
    SSL_CTX_set_cert_store(own.get(), store->release());  // the context owns it now
    ctx = own.get();
  }

  auto fd = dialTcp(ip, port, deadline);
  if (!fd) return std::unexpected(fd.error());

  // Finding the roots the chain needs counts against this probe's time.
  const TrustReadingDeadline reading(SSL_CTX_get_cert_store(ctx), deadline);

  ERR_clear_error();
  SslPtr ssl(SSL_new(ctx));
  const std::string name(serverName);
  if (!ssl || SSL_set_fd(ssl.get(), fd->get()) != 1 ||
      SSL_set_tlsext_host_name(ssl.get(), name.c_str()) != 1 ||
      SSL_set1_host(ssl.get(), name.c_str()) != 1) {
    return fail(where, Error("setting up the tls client"));
  }
  SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  VerifyNote note;
  SSL_set_ex_data(ssl.get(), sslNoteIndex(), &note);
  const auto verifyFailed = [&] {
    return fail(where, verifyError(note, serverName, SSL_CTX_get_cert_store(ctx), deadline));
  };

  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int r = SSL_connect(ssl.get());
    if (r == 1) break;
    const int savedErrno = errno;
    const int code = SSL_get_error(ssl.get(), r);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
      auto ready = waitFd(fd->get(), code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
      if (!ready) return fail(where, ready.error());
      if (*ready == Ready::kTimedOut) {
        return fail(where, timedOutAfter(deadline.budget));
      }
      continue;
    }
    // No SSL_shutdown after SSL_ERROR_SYSCALL or SSL_ERROR_SSL: the connection is unusable.
    if (code == SSL_ERROR_SYSCALL) {
      if (note.failed) return verifyFailed();
      if (savedErrno != 0) return fail(where, osError(savedErrno));
      return fail(where, Error(std::string(kClosedDuringHandshake)));
    }
    if (code == SSL_ERROR_ZERO_RETURN) {
      return fail(where, Error(std::string(kClosedDuringHandshake)));
    }
    if (note.failed) return verifyFailed();
    return fail(where, Error(sslErrorCause()));
  }

  // A peer that sends no certificate at all leaves the verify result at "ok".
  X509Ptr peer(SSL_get1_peer_certificate(ssl.get()));
  const bool verified = peer && SSL_get_verify_result(ssl.get()) == X509_V_OK;
  ERR_clear_error();
  SSL_shutdown(ssl.get());  // once: the close_notify goes out, no answer is awaited
  if (!peer) return fail(where, Error("server presented no certificate"));
  if (!verified) return verifyFailed();
  return {};
}

}  // namespace nc::platform
