// The causes the tool can word, gathered by running its wording functions over the codes they
// word: the resolver's ways a lookup ends, the system's connect errors, OpenSSL's handshake
// reasons and verification codes, libcurl's codes, the NTP reply checks, the region decision
// and the route file.

#include "wordings.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string_view>
#include <vector>

#include "core/captive_body.h"
#include "core/ntp.h"
#include "core/region.h"
#include "core/route.h"
#include "platform/curl_words.h"
#include "platform/deadline.h"
#include "platform/library_words.h"
#include "platform/os_error.h"
#include "platform/resolver.h"
#include "platform/tls.h"

namespace nc {
namespace {

void addOnce(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

// The errors a TCP connect can end with, by the system's words.
constexpr int kConnectErrors[] = {ECONNREFUSED, ECONNRESET,    ENETUNREACH, EHOSTUNREACH,
                                  ETIMEDOUT,    EADDRNOTAVAIL, EACCES,      EPERM,
                                  ENETDOWN,     EHOSTDOWN,     ECONNABORTED};

std::vector<std::string> socketCauses() {
  std::vector<std::string> out;
  for (const int err : kConnectErrors) {
    addOnce(out, "dial tcp 192.0.2.1:443: " + platform::osError(err).text());
  }
  addOnce(out,
          "dial tcp 192.0.2.1:443: " + platform::timedOutAfter(std::chrono::seconds(15)).text());
  return out;
}

std::vector<std::string> tlsCauses() {
  std::vector<std::string> out;
  // A handshake broken off: every reason OpenSSL's SSL library has a code for.
  for (int reason = 1; reason < 1500; ++reason) {
    addOnce(out, "tls handshake with 192.0.2.1:443: " +
                     platform::handshakeCause(ERR_PACK(ERR_LIB_SSL, 0, reason)));
  }
  // A certificate that did not verify: every verification code, at the leaf and above it.
  for (int code = 1; code <= 100; ++code) {
    for (const int depth : {0, 1}) {
      platform::VerifyNote note;
      note.failed = true;
      note.error = code;
      note.depth = depth;
      note.serverName = "api.example";
      note.leafSeen = true;
      note.leafSubject = "CN=api.example";
      note.leafIssuer = "CN=Some CA";
      note.notBefore = "2020-01-01";
      note.notAfter = "2021-01-01";
      addOnce(out,
              "tls handshake with 192.0.2.1:443: " + platform::verifyCause(note, "api.example"));
    }
  }
  return out;
}

std::vector<std::string> captiveCauses() {
  std::vector<std::string> out;
  for (int code = 1; code < CURL_LAST; ++code) {
    const auto c = static_cast<CURLcode>(code);
    // The proxy's own failures come only through a proxy; the rest both ways.
    const bool proxyOnly = c == CURLE_COULDNT_RESOLVE_PROXY || c == CURLE_PROXY;
    for (const bool viaProxy : {false, true}) {
      if (proxyOnly && !viaProxy) continue;
      const platform::CurlFailure f{
          .code = c,
          .message = {},
          .osErrno = ECONNREFUSED,
          .proxyCode = viaProxy && c == CURLE_PROXY ? 1 : 0,
          .connectCode = viaProxy && c == CURLE_RECV_ERROR ? 403 : 0,
          .serverHost = "www.example.com",
          .serverPort = "80",
          .proxyHost = viaProxy ? "proxy.example" : "",
          .proxyPort = viaProxy ? "3128" : "",
          .expectedBytes = -1,
          .gotBytes = 0,
      };
      if (auto text = platform::curlCause(f)) addOnce(out, *text);
    }
  }
  // The answer's checks: each way a page can differ from the one expected.
  BodyCheck body("Success");
  body.feed("<html>Login</html>");
  addOnce(out, body.failures(204, 200, -1));
  addOnce(out, body.failures(200, 404, -1));
  addOnce(out, body.failures(200, 302, 5));
  addOnce(out, body.failures(200, 403, -1));
  addOnce(out, "timeout");
  return out;
}

std::vector<std::string> timeCauses() {
  std::vector<std::string> out;
  const auto check = [&](const ntp::Packet& reply, std::int64_t elapsedNs) {
    if (auto s = ntp::checkReply(reply, 1, elapsedNs); !s) {
      addOnce(out, s.error().text());
    } else if (auto v = ntp::validate(reply); !v) {
      addOnce(out, v.error().text());
    }
  };
  ntp::Packet good;
  good.mode = ntp::kModeServer;
  good.stratum = 2;
  good.originTime = 1;
  good.receiveTime = 5ULL << 32;
  good.transmitTime = 5ULL << 32;
  good.referenceTime = 4ULL << 32;
  check(good, -1);  // this machine's clock stepped back during the exchange
  // One rule broken at a time, in the order the checks apply them.
  const std::function<void(ntp::Packet&)> broken[] = {
      [](ntp::Packet& p) { p.mode = 3; },
      [](ntp::Packet& p) { p.transmitTime = 0; },
      [](ntp::Packet& p) { p.originTime = 2; },
      [](ntp::Packet& p) { p.receiveTime = 6ULL << 32; },
      [](ntp::Packet& p) {
        p.stratum = 0;
        p.referenceId = {'R', 'A', 'T', 'E'};
      },
      [](ntp::Packet& p) {
        p.stratum = 0;
        p.referenceId = {1, 2, 3, 4};
      },
      [](ntp::Packet& p) { p.stratum = 16; },
      [](ntp::Packet& p) { p.leap = 3; },
      [](ntp::Packet& p) { p.referenceTime = 0; },
      [](ntp::Packet& p) { p.rootDispersion = 0xffffffff; },
      [](ntp::Packet& p) { p.referenceTime = 9ULL << 32; },
  };
  for (const auto& breakIt : broken) {
    ntp::Packet p = good;
    breakIt(p);
    check(p, 1);
  }
  for (const int err : {ECONNREFUSED, ENETUNREACH, EHOSTUNREACH, EPERM}) {
    addOnce(out, "read udp 192.0.2.10:40000->192.0.2.123:123: " + platform::osError(err).text());
  }
  addOnce(out, "read udp 192.0.2.10:40000->192.0.2.123:123: " + platform::timedOut().text());
  const std::uint8_t shortReply[5] = {};
  if (auto d = ntp::decodeReply(shortReply); !d) addOnce(out, d.error().text());
  return out;
}

}  // namespace

std::vector<CauseList> causes() {
  std::vector<std::string> region;
  for (const auto& answers : {std::vector<std::string>{}, std::vector<std::string>{"eur", "chn"},
                              std::vector<std::string>{"EUR"}, std::vector<std::string>{"\x1b"}}) {
    if (auto r = regionFromAnswers(answers); !r) addOnce(region, r.error().text());
  }
  std::vector<std::string> gateway;
  for (const std::string_view route : {"", "Iface\tDestination\tGateway\n", "x\ny"}) {
    if (auto g = parseDefaultGateway(route); !g) addOnce(gateway, g.error().text());
  }
  return {{"lookup", platform::lookupCauses()},
          {"socket", socketCauses()},
          {"tls", tlsCauses()},
          {"captive", captiveCauses()},
          {"time", timeCauses()},
          {"region", region},
          {"gateway", gateway}};
}

}  // namespace nc
