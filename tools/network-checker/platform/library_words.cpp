// OpenSSL's failures in the tool's words, from its codes.

#include "platform/library_words.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cctype>
#include <optional>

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

}  // namespace

std::string closedDuringHandshake() { return std::string(kClosedDuringHandshake); }

// Alerts are the tool's (see alertText); every other reason OpenSSL 3.0 knows reads the same
// in 3.5, whose table only adds reasons.
std::string sslReasonText(unsigned long packedError) {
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
  return "handshake failed: " + sslReasonText(packedError);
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

}  // namespace nc::platform
