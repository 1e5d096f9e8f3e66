#include "platform/library_words.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "core/escape.h"
#include "core/netforms.h"
#include "platform/os_error.h"

namespace nc::platform {

namespace {

constexpr std::string_view kClosedDuringHandshake =
    "connection closed by the server during the handshake";

// OpenSSL's reasons for an alert the peer sent are SSL_AD_REASON_OFFSET plus the alert's number.
// Their names, as OpenSSL 3.0 words them (3.5 renamed the "sslv3" ones "ssl/tls").
std::optional<std::string_view> alertText(int alert) {
  switch (alert) {
    case 10:
      return "sslv3 alert unexpected message";
    case 20:
      return "sslv3 alert bad record mac";
    case 21:
      return "tlsv1 alert decryption failed";
    case 22:
      return "tlsv1 alert record overflow";
    case 30:
      return "sslv3 alert decompression failure";
    case 40:
      return "sslv3 alert handshake failure";
    case 41:
      return "sslv3 alert no certificate";
    case 42:
      return "sslv3 alert bad certificate";
    case 43:
      return "sslv3 alert unsupported certificate";
    case 44:
      return "sslv3 alert certificate revoked";
    case 45:
      return "sslv3 alert certificate expired";
    case 46:
      return "sslv3 alert certificate unknown";
    case 47:
      return "sslv3 alert illegal parameter";
    case 48:
      return "tlsv1 alert unknown ca";
    case 49:
      return "tlsv1 alert access denied";
    case 50:
      return "tlsv1 alert decode error";
    case 51:
      return "tlsv1 alert decrypt error";
    case 60:
      return "tlsv1 alert export restriction";
    case 70:
      return "tlsv1 alert protocol version";
    case 71:
      return "tlsv1 alert insufficient security";
    case 80:
      return "tlsv1 alert internal error";
    case 86:
      return "tlsv1 alert inappropriate fallback";
    case 90:
      return "tlsv1 alert user cancelled";
    case 100:
      return "tlsv1 alert no renegotiation";
    case 109:
      return "tlsv13 alert missing extension";
    case 110:
      return "tlsv1 unsupported extension";
    case 111:
      return "tlsv1 certificate unobtainable";
    case 112:
      return "tlsv1 unrecognized name";
    case 113:
      return "tlsv1 bad certificate status response";
    case 114:
      return "tlsv1 bad certificate hash value";
    case 115:
      return "tlsv1 alert unknown psk identity";
    case 116:
      return "tlsv13 alert certificate required";
    case 120:
      return "tlsv1 alert no application protocol";
    default:
      return std::nullopt;
  }
}

std::string lowerCase(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// The words of one SSL-library reason. Alerts are the tool's (see alertText); every other
// reason OpenSSL 3.0 knows reads the same in 3.5, whose table only adds reasons.
std::string reasonText(unsigned long packedError) {
  const int reason = ERR_GET_REASON(packedError);
  if (ERR_GET_LIB(packedError) == ERR_LIB_SSL && reason >= SSL_AD_REASON_OFFSET) {
    const int alert = reason - SSL_AD_REASON_OFFSET;
    if (auto text = alertText(alert)) return std::string(*text);
    return fmt::format("tls alert {}", alert);
  }
  // The library's reason strings are loaded once; without them every reason reads as none.
  static const bool loaded = OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr) == 1;
  const char* text = loaded && packedError != 0 ? ERR_reason_error_string(packedError) : nullptr;
  return lowerCase(text != nullptr ? text : "unknown error");
}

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

std::string handshakeCause(unsigned long packedError) {
  if (ERR_GET_LIB(packedError) == ERR_LIB_SSL) {
    switch (ERR_GET_REASON(packedError)) {
      // A plain HTTP reply from a portal or proxy lands here: its first bytes are no TLS record.
      case SSL_R_WRONG_VERSION_NUMBER:
      case SSL_R_PACKET_LENGTH_TOO_LONG:
      case SSL_R_UNKNOWN_PROTOCOL:
        return "server answered with something that is not TLS";
      case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return std::string(kClosedDuringHandshake);
      default:
        break;
    }
  }
  return "handshake failed: " + reasonText(packedError);
}

unsigned long packedErrorIn(std::string_view message) {
  // ERR_error_string_n's form: "error:" and the code in eight hexadecimal digits, then ':'.
  for (std::size_t at = message.find("error:"); at != std::string_view::npos;
       at = message.find("error:", at + 1)) {
    const std::string_view digits = message.substr(at + 6, 9);
    if (digits.size() < 9 || digits[8] != ':') continue;
    unsigned long code = 0;
    bool hex = true;
    for (char ch : digits.substr(0, 8)) {
      const int v = std::isxdigit(static_cast<unsigned char>(ch)) != 0
                        ? (std::isdigit(static_cast<unsigned char>(ch)) != 0
                               ? ch - '0'
                               : std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10)
                        : -1;
      if (v < 0) {
        hex = false;
        break;
      }
      code = code * 16 + static_cast<unsigned long>(v);
    }
    if (hex && code != 0) return code;
  }
  return 0;
}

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
                                                   : std::string(kClosedDuringHandshake));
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
        text = fmt::format("tls connection with {}: {}", server, reasonText(packed));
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

}  // namespace nc::platform
