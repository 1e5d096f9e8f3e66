// libcurl's failures in the tool's words. Everything here works from values the HTTP client read
// off its handle (codes, errno, the hosts, the verification's note), so the words are tested
// without a transfer.

#include "platform/curl_words.h"

#include <fmt/format.h>

#include <cerrno>
#include <string>

#include "core/escape.h"
#include "core/netforms.h"
#include "core/proxy_rules.h"
#include "platform/library_words.h"
#include "platform/os_error.h"
#include "platform/system.h"

namespace nc::platform {
namespace {

std::string_view proxyText(long code) {
  switch (code) {
    case CURLPX_BAD_ADDRESS_TYPE:
    case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED:
      return "the proxy does not take this kind of address";
    case CURLPX_BAD_VERSION:
    case CURLPX_UNKNOWN_MODE:
      return "the proxy answered in a SOCKS version or mode the client does not speak";
    case CURLPX_CLOSED:
      return "the proxy closed the connection";
    case CURLPX_LONG_HOSTNAME:
      return "the host name is too long for the proxy";
    case CURLPX_LONG_PASSWD:
    case CURLPX_LONG_USER:
      return "the proxy's user name or password is too long";
    case CURLPX_NO_AUTH:
    case CURLPX_USER_REJECTED:
    case CURLPX_RECV_AUTH:
    case CURLPX_SEND_AUTH:
      return "the proxy refused the client's authentication";
    case CURLPX_REPLY_CONNECTION_REFUSED:
      return "connection refused by the destination (as the proxy reports)";
    case CURLPX_REPLY_HOST_UNREACHABLE:
      return "host unreachable (as the proxy reports)";
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
      return "network unreachable (as the proxy reports)";
    case CURLPX_REPLY_NOT_ALLOWED:
    case CURLPX_REQUEST_FAILED:
      return "the proxy refused the connection (its rules do not allow it)";
    case CURLPX_REPLY_TTL_EXPIRED:
      return "time to live expired (as the proxy reports)";
    case CURLPX_REPLY_COMMAND_NOT_SUPPORTED:
      return "the proxy does not support connecting";
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
      return "general failure of the proxy";
    case CURLPX_RESOLVE_HOST:
      return "the destination's name could not be resolved";
    case CURLPX_RECV_ADDRESS:
    case CURLPX_RECV_CONNECT:
    case CURLPX_RECV_REQACK:
      return "no complete answer from the proxy";
    case CURLPX_SEND_CONNECT:
    case CURLPX_SEND_REQUEST:
      return "sending to the proxy failed";
    default:
      return "the SOCKS exchange failed";
  }
}

}  // namespace

Error requestTimedOut() { return Error("timeout", ErrorKind::kTimeout); }

std::optional<std::string> curlCause(const CurlFailure& f) {
  const bool viaProxy = !f.proxyHost.empty();
  const std::string server = hostPort(f.serverHost, f.serverPort);
  const std::string proxy = hostPort(f.proxyHost, f.proxyPort);
  const std::string osWords = f.osErrno != 0 ? osError(static_cast<int>(f.osErrno)).message() : "";
  const unsigned long packed = packedErrorIn(f.message);
  std::string text;
  switch (f.code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      text = "unsupported protocol";
      break;
    case CURLE_FAILED_INIT:
      text = "the HTTP client could not start the request";
      break;
    case CURLE_URL_MALFORMAT:
      text = "malformed URL";
      break;
    case CURLE_NOT_BUILT_IN:
      text = "the HTTP client was built without a feature the request needs";
      break;
    case CURLE_OPERATION_TIMEDOUT:
      text = "timeout";
      break;
    case CURLE_OUT_OF_MEMORY:
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
#endif
      // libcurl's word for a header line over its cap (8.6 and later have a code of their own).
      text = "response header too large (a header line over 100 KB)";
      break;
    case CURLE_PARTIAL_FILE:
      text = f.expectedBytes > f.gotBytes
                 ? fmt::format("transfer closed with {} bytes remaining to read",
                               f.expectedBytes - f.gotBytes)
                 : std::string("transfer closed with outstanding read data remaining");
      break;
    case CURLE_GOT_NOTHING:
      text = "empty reply from server";
      break;
    case CURLE_HTTP2:
      text = fmt::format("HTTP/2 protocol error with {}", server);
      break;
    case CURLE_HTTP2_STREAM:
      text = fmt::format("HTTP/2 stream error with {}", server);
      break;
    case CURLE_BAD_CONTENT_ENCODING:
      text = "the server's answer is in an encoding the client does not read";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      text = fmt::format("tls handshake with {}: certificate verification failed", server);
      break;
    case CURLE_SSL_CACERT_BADFILE:
      text =
          fmt::format("tls handshake with {}: no trust store to verify the server against", server);
      break;
    case CURLE_UNRECOVERABLE_POLL:
      text = "waiting on the connection failed";
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      text = fmt::format("could not resolve proxy {}", f.proxyHost);
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      text = fmt::format("could not resolve host {}", f.serverHost);
      break;
    case CURLE_COULDNT_CONNECT:
      text = viaProxy ? fmt::format("failed to connect to {} port {}", f.proxyHost, f.proxyPort)
                      : fmt::format("failed to connect to {} port {}", f.serverHost, f.serverPort);
      if (!osWords.empty()) text += ": " + osWords;
      break;
    case CURLE_WEIRD_SERVER_REPLY:
      text = "the server's answer is not valid HTTP";
      break;
    case CURLE_SSL_CONNECT_ERROR:
      // libcurl's errno may be left from an earlier connect attempt; a reset is the handshake's.
      text = fmt::format("tls handshake with {}: {}", server,
                         packed != 0               ? handshakeCause(packed)
                         : f.osErrno == ECONNRESET ? osWords
                                                   : closedDuringHandshake());
      break;
    case CURLE_SSL_CLIENTCERT:
      text = fmt::format("tls handshake with {}: the server asks for a client certificate", server);
      break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      if (f.connectCode >= 300) {
        text = fmt::format("proxy {} refused the tunnel: CONNECT answered with code {}", proxy,
                           f.connectCode);
      } else if (f.code == CURLE_RECV_ERROR &&
                 lowerCase(std::string(f.message)).find("chunk") != std::string::npos) {
        // A broken chunked body: libcurl 7.88 says "illegal or missing hexadecimal sequence in
        // chunked-encoding", 8.14 "chunk hex-length char not a hex digit: 0x7a".
        text = "illegal or missing hexadecimal sequence in chunked-encoding";
      } else if (packed != 0) {
        text = fmt::format("tls connection with {}: {}", server, sslReasonText(packed));
      } else {
        // A socket error is worded by the caller; libcurl's errno here may be an earlier one's.
        text = f.code == CURLE_RECV_ERROR ? "failure when receiving data from the peer"
                                          : "failed sending data to the peer";
      }
      break;
    case CURLE_PROXY:
      text = fmt::format("SOCKS proxy {}: {}", proxy, proxyText(f.proxyCode));
      break;
    default:
      return std::nullopt;
  }
  return escapeOutside(text);
}

Error curlError(const CurlFailure& failure, std::string_view proxySetting) {
  if (failure.code == CURLE_OPERATION_TIMEDOUT) return requestTimedOut();
  if (auto words = curlCause(failure)) return Error(std::move(*words));
  return Error(libraryText(withoutProxySecret(failure.message, proxySetting)));
}

std::optional<Error> socketError(const CurlFailure& failure) {
  const CURLcode rc = failure.code;
  const char* operation = rc == CURLE_COULDNT_CONNECT ? "dial"
                          : rc == CURLE_RECV_ERROR    ? "read"
                          : rc == CURLE_SEND_ERROR    ? "write"
                                                      : nullptr;
  if ((rc == CURLE_RECV_ERROR && !failure.message.starts_with("Recv failure: ")) ||
      (rc == CURLE_SEND_ERROR && !failure.message.starts_with("Send failure: "))) {
    return std::nullopt;
  }
  if (operation == nullptr || failure.osErrno == 0) return std::nullopt;
  return Error(escapeOutside(fmt::format("{} tcp {}", operation,
                                         hostPort(failure.serverHost, failure.serverPort))),
               osError(static_cast<int>(failure.osErrno)));
}

Error certificateError(const CertificateFailure& failure) {
  const TrustReading& trust = failure.trust;
  if (trust.timedOut) return requestTimedOut();
  VerifyNote note = failure.note;
  if (!note.failed) {
    // A chain the verification passed (it saw the leaf and noted nothing) failed libcurl's own
    // name check. libcurl reports "unspecified" for a result it never read.
    const long result = failure.verifyResult;
    note.failed = true;
    note.error = note.leafSeen || result == X509_V_OK || result == X509_V_ERR_UNSPECIFIED
                     ? X509_V_ERR_HOSTNAME_MISMATCH
                     : static_cast<int>(result);
  }
  // Names from the network are escaped here; the note's are already.
  const std::string host = escapeOutside(failure.serverHost);
  const std::string port = escapeOutside(failure.serverPort);
  if (failure.proxyScheme == "https" && !note.serverName.empty() && note.serverName != host &&
      escapeOutside(failure.proxyHost) == note.serverName) {
    const std::string proxyHost = escapeOutside(failure.proxyHost);
    return Error(fmt::format("tls handshake with proxy {}: {}",
                             hostPort(proxyHost, escapeOutside(failure.proxyPort)),
                             verifyFailure(note, proxyHost, trust)));
  }
  return Error(fmt::format("tls handshake with {}: {}", hostPort(host, port),
                           verifyFailure(note, host, trust)));
}

Error malformedProxySetting(std::string_view variable, std::string_view setting, CURLUcode why) {
  // A reserved character in the credentials is the likely cause whatever part the parser then
  // stumbled on (and which part that is differs from one libcurl to the next): the cause is
  // said in the tool's words. Otherwise the parser's reason, in the tool's words where
  // libcurl's differ between releases.
  const std::string cause =
      userInfoNeedsEncoding(setting)
          ? std::string(
                "a user name or password must have its reserved characters "
                "percent-encoded")
      : setting.find_first_of(" \t\r\n") != std::string_view::npos
          ? std::string("a blank where a URL may hold none")
      : why == CURLUE_BAD_PORT_NUMBER
          ? std::string("port number was not a decimal number between 0 and 65535")
          : libraryText(curl_url_strerror(why));
  return Error(escapeOutside(fmt::format("{}: malformed proxy setting \"{}\": {}", variable,
                                         redactedProxy(setting), cause)));
}

Error unsupportedProxyScheme(std::string_view variable, std::string_view scheme,
                             std::string_view setting) {
  return Error(escapeOutside(fmt::format("{}: unsupported proxy scheme \"{}\" in \"{}\"", variable,
                                         scheme, redactedProxy(setting))));
}

Error unusableRedirect(std::string_view location, CURLUcode why) {
  return Error(escapeOutside(
      fmt::format("redirect to \"{}\": {}", location, lowerCase(curl_url_strerror(why)))));
}

}  // namespace nc::platform
