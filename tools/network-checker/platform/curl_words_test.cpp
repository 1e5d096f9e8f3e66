#include "platform/curl_words.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nc::platform {
namespace {

TEST(CurlCause, WordsTheFailuresTheProbeMeetsFromCodesNotText) {
  // Each failure made afresh, directly or through the proxy, all its fields named (g++ 12 at -O2
  // takes a struct of short strings assigned one by one for uninitialised).
  enum Route { direct, viaProxy };
  const auto with = [](Route route, CURLcode code, std::string_view message = "",
                       long osErrno = 0) {
    return CurlFailure{.code = code,
                       .message = message,
                       .osErrno = osErrno,
                       .proxyCode = 0,
                       .connectCode = 0,
                       .serverHost = "www.apple.com",
                       .serverPort = route == direct ? "443" : "80",
                       .proxyHost = route == viaProxy ? "proxy.test" : "",
                       .proxyPort = route == viaProxy ? "1080" : "",
                       .expectedBytes = -1,
                       .gotBytes = 0};
  };
  CurlFailure tunnel = with(viaProxy, CURLE_RECV_ERROR, "CONNECT tunnel failed, response 407");
  tunnel.connectCode = 407;
  CurlFailure socks = with(viaProxy, CURLE_PROXY, "Can't complete SOCKS5 connection to x. (5)");
  socks.proxyCode = CURLPX_REPLY_CONNECTION_REFUSED;
  struct Case {
    CurlFailure failure;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {with(viaProxy, CURLE_COULDNT_CONNECT,
            "Failed to connect to proxy.test port 1080 after 0 ms: Couldn't connect to server",
            ECONNREFUSED),
       "failed to connect to proxy.test port 1080: connection refused"},
      {with(direct, CURLE_COULDNT_CONNECT, "Failed to connect: Could not connect to server"),
       "failed to connect to www.apple.com port 443"},
      // libcurl 7.88 with OpenSSL 3.0, and 8.14 with OpenSSL 3.5: one line.
      {with(direct, CURLE_SSL_CONNECT_ERROR,
            "OpenSSL/3.0.17: error:0A000410:SSL routines::sslv3 alert handshake failure"),
       "tls handshake with www.apple.com:443: handshake failed: sslv3 alert handshake failure"},
      {with(direct, CURLE_SSL_CONNECT_ERROR,
            "TLS connect error: error:0A000410:SSL routines::ssl/tls alert handshake failure"),
       "tls handshake with www.apple.com:443: handshake failed: sslv3 alert handshake failure"},
      {with(direct, CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL", ECONNRESET),
       "tls handshake with www.apple.com:443: connection reset by peer"},
      {with(direct, CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL"),
       "tls handshake with www.apple.com:443: connection closed by the server during the "
       "handshake"},
      {with(direct, CURLE_RECV_ERROR,
            "OpenSSL SSL_read: error:0A000119:SSL routines::decryption "
            "failed or bad record mac"),
       "tls connection with www.apple.com:443: decryption failed or bad record mac"},
      {with(direct, CURLE_RECV_ERROR, "Recv failure: Connection reset by peer"),
       "failure when receiving data from the peer"},
      {tunnel, "proxy proxy.test:1080 refused the tunnel: CONNECT answered with code 407"},
      {socks,
       "SOCKS proxy proxy.test:1080: connection refused by the destination (as the proxy "
       "reports)"},
      {with(direct, CURLE_WEIRD_SERVER_REPLY, "Invalid status line"),
       "the server's answer is not valid HTTP"},
      {with(direct, CURLE_COULDNT_RESOLVE_HOST, "Could not resolve hostname"),
       "could not resolve host www.apple.com"},
      {with(direct, CURLE_ABORTED_BY_CALLBACK, "Callback aborted"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(curlCause(c.failure), c.want) << c.failure.code << " " << c.failure.message;
  }
}

// Every code libcurl has is either one a captive probe's request can meet, worded from the code
// (the library's own text, handed in as the message, never shows), or one it cannot meet, with
// the reason. A code that a newer libcurl adds fails here until it is placed in one or the other.
TEST(CurlCause, EveryCodeARequestCanMeetIsWordedByTheTool) {
  CurlFailure f;
  f.serverHost = "www.apple.com";
  f.serverPort = "443";
  f.proxyHost = "proxy.test";
  f.proxyPort = "1080";
  f.message = "LIBRARY TEXT";
  std::map<int, std::string> worded = {
      {CURLE_UNSUPPORTED_PROTOCOL, "unsupported protocol"},
      {CURLE_FAILED_INIT, "the HTTP client could not start the request"},
      {CURLE_URL_MALFORMAT, "malformed URL"},
      {CURLE_NOT_BUILT_IN, "the HTTP client was built without a feature the request needs"},
      {CURLE_COULDNT_RESOLVE_PROXY, "could not resolve proxy proxy.test"},
      {CURLE_COULDNT_RESOLVE_HOST, "could not resolve host www.apple.com"},
      {CURLE_COULDNT_CONNECT, "failed to connect to proxy.test port 1080"},
      {CURLE_WEIRD_SERVER_REPLY, "the server's answer is not valid HTTP"},
      // https may speak HTTP/2 (ALPN).
      {CURLE_HTTP2, "HTTP/2 protocol error with www.apple.com:443"},
      {CURLE_HTTP2_STREAM, "HTTP/2 stream error with www.apple.com:443"},
      {CURLE_PARTIAL_FILE, "transfer closed with outstanding read data remaining"},
      {CURLE_OUT_OF_MEMORY, "response header too large (a header line over 100 KB)"},
      {CURLE_OPERATION_TIMEDOUT, "timeout"},
      {CURLE_SSL_CONNECT_ERROR,
       "tls handshake with www.apple.com:443: connection closed by the server during the "
       "handshake"},
      {CURLE_GOT_NOTHING, "empty reply from server"},
      {CURLE_SEND_ERROR, "failed sending data to the peer"},
      {CURLE_RECV_ERROR, "failure when receiving data from the peer"},
      {CURLE_PEER_FAILED_VERIFICATION,
       "tls handshake with www.apple.com:443: certificate verification failed"},
      // A server may announce an encoding even though none was asked for.
      {CURLE_BAD_CONTENT_ENCODING,
       "the server's answer is in an encoding the client does not read"},
      // The trust store could not be handed over.
      {CURLE_SSL_CACERT_BADFILE,
       "tls handshake with www.apple.com:443: no trust store to verify the server against"},
      {CURLE_PROXY, "SOCKS proxy proxy.test:1080: the SOCKS exchange failed"},
      {CURLE_SSL_CLIENTCERT,
       "tls handshake with www.apple.com:443: the server asks for a client certificate"},
      {CURLE_UNRECOVERABLE_POLL, "waiting on the connection failed"},
  };
#if LIBCURL_VERSION_NUM >= 0x080600
  worded.emplace(CURLE_TOO_LARGE, "response header too large (a header line over 100 KB)");
#endif
  std::set<int> cannotMeet = {
      // Other protocols' (FTP, TFTP, LDAP, SSH, RTSP, file, the FTP wildcard's chunks) and
      // numbers libcurl no longer uses.
      CURLE_REMOTE_ACCESS_DENIED,
      CURLE_FTP_ACCEPT_FAILED,
      CURLE_FTP_WEIRD_PASS_REPLY,
      CURLE_FTP_ACCEPT_TIMEOUT,
      CURLE_FTP_WEIRD_PASV_REPLY,
      CURLE_FTP_WEIRD_227_FORMAT,
      CURLE_FTP_CANT_GET_HOST,
      CURLE_FTP_COULDNT_SET_TYPE,
      CURLE_FTP_COULDNT_RETR_FILE,
      CURLE_OBSOLETE20,
      CURLE_QUOTE_ERROR,
      CURLE_OBSOLETE24,
      CURLE_OBSOLETE29,
      CURLE_FTP_PORT_FAILED,
      CURLE_FTP_COULDNT_USE_REST,
      CURLE_OBSOLETE32,
      CURLE_FILE_COULDNT_READ_FILE,
      CURLE_LDAP_CANNOT_BIND,
      CURLE_LDAP_SEARCH_FAILED,
      CURLE_OBSOLETE40,
      CURLE_FUNCTION_NOT_FOUND,
      CURLE_OBSOLETE44,
      CURLE_OBSOLETE46,
      CURLE_OBSOLETE50,
      CURLE_OBSOLETE51,
      CURLE_OBSOLETE57,
      CURLE_OBSOLETE62,
      CURLE_USE_SSL_FAILED,
      CURLE_LOGIN_DENIED,
      CURLE_TFTP_NOTFOUND,
      CURLE_TFTP_PERM,
      CURLE_REMOTE_DISK_FULL,
      CURLE_TFTP_ILLEGAL,
      CURLE_TFTP_UNKNOWNID,
      CURLE_REMOTE_FILE_EXISTS,
      CURLE_TFTP_NOSUCHUSER,
      CURLE_OBSOLETE75,
      CURLE_OBSOLETE76,
      CURLE_REMOTE_FILE_NOT_FOUND,
      CURLE_SSH,
      CURLE_SSL_SHUTDOWN_FAILED,
      CURLE_FTP_PRET_FAILED,
      CURLE_RTSP_CSEQ_ERROR,
      CURLE_RTSP_SESSION_ERROR,
      CURLE_FTP_BAD_FILE_LIST,
      CURLE_CHUNK_FAILED,
      // Options the client never sets: fail on error, upload, range, resume, an interface,
      // followed redirects, a file size cap, client keys and engines, a cipher list, CRLs, an
      // issuer, a pinned key, certificate status, HTTP/3, authentication.
      CURLE_HTTP_RETURNED_ERROR,
      CURLE_UPLOAD_FAILED,
      CURLE_READ_ERROR,
      CURLE_RANGE_ERROR,
      CURLE_HTTP_POST_ERROR,
      CURLE_BAD_DOWNLOAD_RESUME,
      CURLE_INTERFACE_FAILED,
      CURLE_TOO_MANY_REDIRECTS,
      CURLE_FILESIZE_EXCEEDED,
      CURLE_SEND_FAIL_REWIND,
      CURLE_SSL_ENGINE_NOTFOUND,
      CURLE_SSL_ENGINE_SETFAILED,
      CURLE_SSL_CERTPROBLEM,
      CURLE_SSL_CIPHER,
      CURLE_SSL_ENGINE_INITFAILED,
      CURLE_SSL_CRL_BADFILE,
      CURLE_SSL_ISSUER_ERROR,
      CURLE_SSL_PINNEDPUBKEYNOTMATCH,
      CURLE_SSL_INVALIDCERTSTATUS,
      CURLE_HTTP3,
      CURLE_QUIC_CONNECT_ERROR,
      CURLE_AUTH_ERROR,
      // Misuse of the API, caught when the client is set up: options, arguments, a call from a
      // callback, the connect-only calls, a connection limit.
      CURLE_BAD_FUNCTION_ARGUMENT,
      CURLE_UNKNOWN_OPTION,
      CURLE_SETOPT_OPTION_SYNTAX,
      CURLE_RECURSIVE_API_CALL,
      CURLE_AGAIN,
      CURLE_NO_CONNECTION_AVAILABLE,
      // No progress callback; the header callback ends a redirect's hop with a write error,
      // and the redirect is followed, never reported.
      CURLE_ABORTED_BY_CALLBACK,
      CURLE_WRITE_ERROR,
  };
#if LIBCURL_VERSION_NUM >= 0x080800
  // Encrypted Client Hello, which the client never turns on.
  cannotMeet.insert(CURLE_ECH_REQUIRED);
#endif
  for (int code = 1; code < CURL_LAST; ++code) {
    f.code = static_cast<CURLcode>(code);
    SCOPED_TRACE(fmt::format("code {} ({})", code, curl_easy_strerror(f.code)));
    const auto words = curlCause(f);
    if (const auto want = worded.find(code); want != worded.end()) {
      EXPECT_EQ(words, want->second);
      continue;
    }
    EXPECT_TRUE(cannotMeet.contains(code)) << "neither worded nor out of a request's reach";
    EXPECT_EQ(words, std::nullopt);
  }
}

// libcurl's errno may be an earlier connect attempt's: a read or write error is the socket's only
// when libcurl's message is its socket-layer one, and a failure with no errno is no socket's.
TEST(SocketError, OnlyAFailureAtTheSocketReadsLikeTheTcpProbes) {
  const auto at = [](CURLcode code, std::string_view message, long osErrno,
                     std::string host = "www.apple.com") {
    return CurlFailure{.code = code,
                       .message = message,
                       .osErrno = osErrno,
                       .proxyCode = 0,
                       .connectCode = 0,
                       .serverHost = std::move(host),
                       .serverPort = "80",
                       .proxyHost = "",
                       .proxyPort = "",
                       .expectedBytes = -1,
                       .gotBytes = 0};
  };
  struct Case {
    CurlFailure failure;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {at(CURLE_COULDNT_CONNECT, "Failed to connect to www.apple.com port 80", ECONNREFUSED),
       "dial tcp www.apple.com:80: connection refused"},
      {at(CURLE_COULDNT_CONNECT, "", EHOSTUNREACH, "::1"), "dial tcp [::1]:80: no route to host"},
      {at(CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", ECONNRESET),
       "read tcp www.apple.com:80: connection reset by peer"},
      {at(CURLE_SEND_ERROR, "Send failure: Broken pipe", EPIPE),
       "write tcp www.apple.com:80: broken pipe"},
      {at(CURLE_COULDNT_CONNECT, "Failed to connect", ECONNREFUSED, "bad\x01name"),
       "dial tcp bad\\x01name:80: connection refused"},
      // The errno left by the first of two addresses, under a TLS record or a chunk that broke.
      {at(CURLE_RECV_ERROR, "OpenSSL SSL_read: error:0A000119:SSL routines::decryption failed",
          ECONNREFUSED),
       std::nullopt},
      {at(CURLE_RECV_ERROR, "invalid chunk size: 'zz'", ECONNREFUSED), std::nullopt},
      {at(CURLE_SEND_ERROR, "", ECONNREFUSED), std::nullopt},
      {at(CURLE_COULDNT_CONNECT, "Failed to connect", 0), std::nullopt},
      {at(CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL", ECONNRESET),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("code {}, message \"{}\"", static_cast<int>(c.failure.code),
                             c.failure.message));
    const auto got = socketError(c.failure);
    EXPECT_EQ(got ? std::optional<std::string>(got->text()) : std::nullopt, c.want);
  }
}

TEST(CurlError, TimeOutIsTheRequestsAndLibcurlsTextKeepsNoProxySecret) {
  CurlFailure f;
  f.code = CURLE_OPERATION_TIMEDOUT;
  f.message = "Operation timed out after 3000 milliseconds with 0 bytes received";
  const Error timedOut = curlError(f, "");
  EXPECT_TRUE(timedOut.is(ErrorKind::kTimeout));
  EXPECT_EQ(timedOut.text(), "timeout");

  // A code no request meets keeps libcurl's message, which may repeat the proxy setting.
  f.code = CURLE_ABORTED_BY_CALLBACK;
  f.message = "Aborted by callback on http://joe:s3cret@proxy.test:3128";
  const std::string text = curlError(f, "http://joe:s3cret@proxy.test:3128").text();
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("aborted by callback on ")) << text;
  EXPECT_FALSE(curlError(f, "").is(ErrorKind::kTimeout));
}

// Whose handshake failed and why, from the verification's note or, without one, from libcurl's
// own name check and result.
TEST(CertificateError, NamesTheHandshakeThatFailedAndWhy) {
  const auto hop = [](bool noted, long verifyResult, std::string proxyScheme = "") {
    CertificateFailure f;
    f.note.failed = noted;
    f.note.error = X509_V_ERR_HOSTNAME_MISMATCH;
    f.note.serverName = proxyScheme.empty() ? "portal.test" : "proxy.test";
    f.verifyResult = verifyResult;
    f.serverHost = "portal.test";
    f.serverPort = "443";
    if (!proxyScheme.empty()) {
      f.proxyScheme = std::move(proxyScheme);
      f.proxyHost = "proxy.test";
      f.proxyPort = "3129";
    }
    return f;
  };
  struct Case {
    const char* what;
    CertificateFailure failure;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"noted", hop(true, X509_V_OK),
       "tls handshake with portal.test:443: certificate is not valid for portal.test"},
      {"libcurl's name check", hop(false, X509_V_OK),
       "tls handshake with portal.test:443: certificate is not valid for portal.test"},
      {"a result never read", hop(false, X509_V_ERR_UNSPECIFIED),
       "tls handshake with portal.test:443: certificate is not valid for portal.test"},
      {"the verification's own code", hop(false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY),
       "tls handshake with portal.test:443: certificate signed by unknown authority"},
      {"an https proxy's certificate", hop(true, X509_V_OK, "https"),
       "tls handshake with proxy proxy.test:3129: certificate is not valid for proxy.test"},
      // Spoken to in plain text, the proxy presents no certificate: the failure is the page's.
      {"through an http proxy", hop(true, X509_V_OK, "http"),
       "tls handshake with portal.test:443: certificate is not valid for portal.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Error e = certificateError(c.failure);
    EXPECT_EQ(e.text(), c.want);
    EXPECT_FALSE(e.is(ErrorKind::kTimeout));
  }

  CertificateFailure late = hop(true, X509_V_OK);
  late.trust.timedOut = true;
  late.trust.readingWhere = "/etc/ssl/certs";
  const Error e = certificateError(late);
  EXPECT_TRUE(e.is(ErrorKind::kTimeout));
  EXPECT_EQ(e.text(), "timeout");
}

}  // namespace
}  // namespace nc::platform
