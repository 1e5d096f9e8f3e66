// TLS handshakes against loopback servers: verification failures and their texts.

#include "platform/tls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "platform/dialer.h"
#include "testing/ports.h"
#include "testing/tls_server.h"

namespace nc::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;
using testkit::CertSpec;
using testkit::closedPort;
using testkit::OneShotServer;
using testkit::TestCa;
using Mode = OneShotServer::Mode;

class TlsHandshake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca_ = new TestCa(); }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }
  static Status handshake(int port, const char* name, std::chrono::milliseconds budget = 5s) {
    const TrustLocations trust{{ca_->file()}, {}};
    return tlsHandshake("127.0.0.1", port, name, Deadline::after(budget), &trust);
  }
  static std::string where(int port) {
    return "tls handshake with 127.0.0.1:" + std::to_string(port) + ": ";
  }
  static TestCa* ca_;
};
TestCa* TlsHandshake::ca_ = nullptr;

TEST_F(TlsHandshake, TrustedCertificateForTheNameSucceedsAndSendsTheName) {
  const auto leaf = ca_->issue(CertSpec("api.test", "api.test"));
  OneShotServer server(Mode::kTls, &leaf);
  const Status result = handshake(server.port(), "api.test");
  // The streamed error() is evaluated only when the check fails, which matters because a
  // successful result holds no error to read.
  EXPECT_TRUE(result.has_value()) << result.error().text();
  // Joined before the name is read, so that the server has finished recording it.
  server.join();
  EXPECT_EQ(server.serverNameSeen(), "api.test");
}

TEST_F(TlsHandshake, VerificationFailuresNameTheCheckAndTheCertificate) {
  const auto selfSigned = testkit::makeCert(CertSpec("api.test", "api.test"), nullptr);
  // Issued by the trusted CA, so the chain verifies and only the name check can fail.
  const auto otherName = ca_->issue(CertSpec("other.test", "other.test"));
  // Only the first label may be a wildcard, and only as the whole label.
  const auto partialWildcard = ca_->issue(CertSpec("x", "a*.test"));
  // Self-signed, so this name appears as both subject and issuer. The single trailing backslash is
  // expected as four: the RFC 2253 layout doubles it, then escapeBounded doubles both. The escape
  // and newline bytes pass through the first step raw and come out as \x1b and \x0a.
  const auto hostileName = testkit::makeCert(CertSpec("evil\x1b[2J\nCN=x\\", "api.test"), nullptr);
  struct Case {
    const char* what;
    const testkit::KeyAndCert* cert;
    std::string cause;
  } cases[] = {
      {"self-signed", &selfSigned,
       "certificate signed by unknown authority; presented certificate: subject \"CN=api.test\", "
       "issuer \"CN=api.test\" (self-signed)"},
      {"other name", &otherName,
       "certificate is not valid for api.test; presented certificate: subject \"CN=other.test\", "
       "issuer \"CN=Test Root CA\""},
      {"partial wildcard", &partialWildcard,
       "certificate is not valid for api.test; presented certificate: subject \"CN=x\", "
       "issuer \"CN=Test Root CA\""},
      {"hostile subject", &hostileName,
       "certificate signed by unknown authority; presented certificate: subject "
       "\"CN=evil\\x1b[2J\\x0aCN=x\\\\\\\\\", issuer \"CN=evil\\x1b[2J\\x0aCN=x\\\\\\\\\" "
       "(self-signed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OneShotServer server(Mode::kTls, c.cert);
    const Status result = handshake(server.port(), "api.test");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), where(server.port()) + c.cause);
  }
}

// A wrong clock is a common cause, so the text shows the clock and the validity window.
TEST_F(TlsHandshake, ExpiredOrNotYetValidCertificateShowsTimeAndWindow) {
  // The two numbers place the validity window relative to now: -60 to -30 is wholly past, 30 to 60
  // wholly ahead.
  const auto expired = ca_->issue(CertSpec("api.test", "api.test", -60, -30));
  const auto early = ca_->issue(CertSpec("api.test", "api.test", 30, 60));
  // The shape utcText prints; the values differ on each run, so they are matched by pattern.
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC";
  const std::string tail =
      "\\); presented certificate: subject \"CN=api\\.test\", issuer "
      "\"CN=Test Root CA\"";
  struct Case {
    const testkit::KeyAndCert* cert;
    std::string pattern;
  } cases[] = {
      {&expired, "certificate has expired \\(current time " + stamp + ", valid from " + stamp +
                     " to " + stamp + tail},
      {&early, "certificate is not yet valid \\(current time " + stamp + ", valid from " + stamp +
                   " to " + stamp + tail},
  };
  for (const auto& c : cases) {
    OneShotServer server(Mode::kTls, c.cert);
    const Status result = handshake(server.port(), "api.test");
    ASSERT_FALSE(result.has_value());
    const std::string text = result.error().text();
    // The prefix is compared literally, outside the regex, where its dots would match any
    // character. rfind from position 0 can only find it at the very start.
    ASSERT_EQ(text.rfind(where(server.port()), 0), 0u) << text;
    EXPECT_THAT(text.substr(where(server.port()).size()), MatchesRegex(c.pattern));
  }
}

TEST_F(TlsHandshake, PeersThatDoNotSpeakTlsAreToldApart) {
  struct Case {
    Mode mode;
    std::string cause;
  } cases[] = {
      {Mode::kPlainHttp, "server answered with something that is not TLS"},
      {Mode::kResetAfterHello, "connection reset by peer"},
  };
  // The two modes take different branches after SSL_connect fails: plain HTTP is worded from
  // OpenSSL's error queue, the reset from the saved errno.
  for (const auto& c : cases) {
    OneShotServer server(c.mode);
    const Status result = handshake(server.port(), "api.test");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), where(server.port()) + c.cause);
  }
}

// The deadline is chosen before dialling and covers the handshake too.
TEST_F(TlsHandshake, StalledHandshakeEndsAtTheDeadline) {
  OneShotServer server(Mode::kStall);
  const Status result = handshake(server.port(), "api.test", 300ms);
  ASSERT_FALSE(result.has_value());
  // The text quotes the budget, not the time elapsed, so it can be compared exactly. The handshake
  // prefix shows that the connect itself had succeeded.
  EXPECT_EQ(result.error().text(), where(server.port()) + "i/o timeout after 300ms");
}

TEST_F(TlsHandshake, RefusedConnectIsTheDialersError) {
  const int port = closedPort();
  const Status result = handshake(port, "api.test");
  ASSERT_FALSE(result.has_value());
  // A failed dial is returned as it is, without the "tls handshake with" prefix, so where() is not
  // used here.
  EXPECT_EQ(result.error().text(),
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connection refused");
}

}  // namespace
}  // namespace nc::platform
