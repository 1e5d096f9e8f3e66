// The HTTP client against loopback servers: redirects, failures, proxies (HTTP and SOCKS), the
// resolver it uses; and a hop's plan over a fake resolver and clock.

#include "platform/http.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/fd.h"
#include "platform/openssl_owners.h"
#include "platform/system.h"
#include "testing/http_server.h"
#include "testing/ports.h"
#include "testing/scoped_env.h"
#include "testing/tls_server.h"

namespace nc::platform {
namespace {

using namespace std::chrono_literals;
using testkit::LoopbackHttpServer;
using testkit::reply;
using testkit::writeAll;

struct Fetched {
  Expected<HttpResponse> result;
  std::string body;
};

Fetched get(const std::string& url, std::chrono::milliseconds timeout = 2000ms,
            const HttpClientSetup& setup = {}) {
  std::string body;
  const auto sink = [&body](std::string_view chunk) { body += chunk; };
  auto result = httpGet(url, timeout, sink, setup);
  return {std::move(result), std::move(body)};
}

// Each test starts without proxy variables and leaves the runner's own as they were.
class HttpGet : public ::testing::Test {
 private:
  testkit::NoProxyEnvironment noProxy_;
};

// A client whose resolver answers 127.0.0.1 for every name and notes the names it was asked.
HttpClientSetup everyNameAt127(std::vector<std::string>& asked) {
  HttpClientSetup setup;
  setup.resolve = [&asked](std::string_view host,
                           const Deadline&) -> Expected<std::vector<std::string>> {
    asked.emplace_back(host);
    return std::vector<std::string>{"127.0.0.1"};
  };
  return setup;
}

TEST_F(HttpGet, DeliversStatusAndBodyOfTheFinalResponse) {
  LoopbackHttpServer server([](int fd, const std::string& target) {
    if (target == "/generate_204") return writeAll(fd, reply("204 No Content", ""));
    if (target == "/page") return writeAll(fd, reply("200 OK", "<html>Success</html>"));
    if (target == "/moved") return writeAll(fd, reply("302 Found", "gone", "Location: /page\r\n"));
    // A redirect without a Location is a final answer.
    if (target == "/nowhere") return writeAll(fd, reply("302 Found", "stay"));
    // Declared as gzip but never decoded, since no decoding was asked for.
    writeAll(fd, reply("200 OK", "not-gzip", "Content-Encoding: gzip\r\n"));
  });
  struct Case {
    std::string path;
    long status;
    std::string body;
  } cases[] = {
      {"/generate_204", 204, ""},
      {"/page", 200, "<html>Success</html>"},
      {"/moved", 200, "<html>Success</html>"},
      {"/nowhere", 302, "stay"},
      {"/gz", 200, "not-gzip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto f = get(server.url(c.path));
    ASSERT_TRUE(f.result.has_value()) << f.result.error().text();
    EXPECT_EQ(f.result->status, c.status);
    EXPECT_FALSE(f.result->bodyError.has_value());
    EXPECT_EQ(f.body, c.body);
  }
  EXPECT_EQ(server.lastRequest().find("Accept-Encoding"), std::string::npos);
}

TEST_F(HttpGet, GivesUpOnTheTenthRedirectInARow) {
  // /hop/N redirects to /hop/N+1 until N reaches the limit in the query, then answers.
  LoopbackHttpServer server([](int fd, const std::string& target) {
    const int n = std::atoi(target.c_str() + 5);
    const int limit = std::atoi(target.c_str() + target.find('?') + 1);
    if (n >= limit) return writeAll(fd, reply("200 OK", "end"));
    writeAll(fd, reply("301 Moved", "",
                       "Location: /hop/" + std::to_string(n + 1) + "?" + std::to_string(limit) +
                           "\r\n"));
  });

  auto f = get(server.url("/hop/0?9"));
  ASSERT_TRUE(f.result.has_value()) << f.result.error().text();
  EXPECT_EQ(f.body, "end");
  EXPECT_EQ(server.requests(), 10);

  f = get(server.url("/hop/0?10"));
  ASSERT_FALSE(f.result.has_value());
  EXPECT_EQ(f.result.error().text(), "stopped after 10 redirects");
  EXPECT_EQ(server.requests(), 20);

  f = get(server.url("/hop/0?1000000"));
  ASSERT_FALSE(f.result.has_value());
  EXPECT_EQ(f.result.error().text(), "stopped after 10 redirects");
}

TEST_F(HttpGet, RedirectsLeadOnlyToHttp) {
  LoopbackHttpServer server([](int fd, const std::string&) {
    writeAll(fd, reply("302 Found", "", "Location: ftp://127.0.0.1:1/file\r\n"));
  });
  const auto f = get(server.url("/"));
  ASSERT_FALSE(f.result.has_value());
  // Worded here, not by libcurl, whose words depend on how it was built; under the redirect
  // that led there.
  EXPECT_EQ(f.result.error().text(),
            "redirect to ftp://127.0.0.1:1/file: unsupported protocol scheme \"ftp\"");
}

TEST_F(HttpGet, FailuresBeforeTheAnswerAreTheCauseAlone) {
  int port = 0;
  {
    // A port that was just free and has no listener now.
    const UniqueFd s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port = ntohs(addr.sin_port);
  }
  const auto refused = get("http://127.0.0.1:" + std::to_string(port) + "/generate_204");
  ASSERT_FALSE(refused.result.has_value());
  const std::string text = refused.result.error().text();
  EXPECT_EQ(text, "dial tcp 127.0.0.1:" + std::to_string(port) + ": connection refused");
  EXPECT_EQ(text.find("http://"), std::string::npos) << text;

  LoopbackHttpServer* self = nullptr;
  LoopbackHttpServer stalled([&](int, const std::string&) { self->waitForStop(); });
  self = &stalled;
  const auto slow = get(stalled.url("/generate_204"), 300ms);
  ASSERT_FALSE(slow.result.has_value());
  EXPECT_EQ(slow.result.error().text(), "timeout");
}

TEST_F(HttpGet, BodyThatBreaksOffIsAReadErrorAfterTheAnswer) {
  LoopbackHttpServer* self = nullptr;
  LoopbackHttpServer server([&](int fd, const std::string& target) {
    // libcurl follows no redirect with an empty Location: that answer is the final one.
    const std::string status = target == "/empty-location" ? "302 Found\r\nLocation: " : "200 OK";
    writeAll(fd,
             "HTTP/1.1 " + status + "\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort");
    if (target == "/stall") self->waitForStop();
  });
  self = &server;

  auto f = get(server.url("/cut"));
  ASSERT_TRUE(f.result.has_value()) << f.result.error().text();
  EXPECT_EQ(f.result->status, 200);
  EXPECT_EQ(f.body, "short");
  ASSERT_TRUE(f.result->bodyError.has_value());
  EXPECT_EQ(f.result->bodyError->text(), "transfer closed with 95 bytes remaining to read");

  f = get(server.url("/empty-location"));
  ASSERT_TRUE(f.result.has_value()) << f.result.error().text();
  EXPECT_EQ(f.result->status, 302);
  ASSERT_TRUE(f.result->bodyError.has_value());
  EXPECT_EQ(f.result->bodyError->text(), "transfer closed with 95 bytes remaining to read");

  f = get(server.url("/stall"), 300ms);
  ASSERT_TRUE(f.result.has_value()) << f.result.error().text();
  EXPECT_EQ(f.body, "short");
  ASSERT_TRUE(f.result->bodyError.has_value());
  EXPECT_EQ(f.result->bodyError->text(), "timeout");
}

TEST_F(HttpGet, ProxyFromEitherVariableUnlessTheHostIsExempt) {
  LoopbackHttpServer proxy(
      [](int fd, const std::string&) { writeAll(fd, reply("200 OK", "via")); });
  LoopbackHttpServer direct(
      [](int fd, const std::string&) { writeAll(fd, reply("200 OK", "direct")); });
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());

  for (const char* name : {"HTTP_PROXY", "http_proxy"}) {
    SCOPED_TRACE(name);
    ::setenv(name, proxyUrl.c_str(), 1);
    // Nothing listens on 127.0.0.2:1, so only the proxy can answer; it gets the whole URL.
    const auto f = get("http://127.0.0.2:1/generate_204");
    ASSERT_TRUE(f.result.has_value()) << f.result.error().text();
    EXPECT_EQ(f.body, "via");
    EXPECT_EQ(proxy.lastRequest().rfind("GET http://127.0.0.2:1/generate_204 HTTP/1.1", 0), 0u);
    ::unsetenv(name);
  }

  ::setenv("HTTP_PROXY", proxyUrl.c_str(), 1);
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    SCOPED_TRACE(name);
    ::setenv(name, "127.0.0.1", 1);
    const auto f = get(direct.url("/"));
    ASSERT_TRUE(f.result.has_value()) << f.result.error().text();
    EXPECT_EQ(f.body, "direct");
    ::unsetenv(name);
  }
}

// Which Location counts is libcurl's rule: the first that is not blank, where blank includes
// vertical tab and form feed. The followed request fails here, so a wrong choice shows as
// an answer instead of the failure.
TEST_F(HttpGet, RedirectsFollowTheFirstLocationThatIsNotBlank) {
  const std::string closed = std::to_string(testkit::closedPort());
  const std::string refused = "http://127.0.0.1:" + closed + "/x";
  LoopbackHttpServer server([&](int fd, const std::string& target) {
    if (target == "/two") {
      return writeAll(fd, reply("302 Found", "", "Location: " + refused + "\r\nLocation: \r\n"));
    }
    if (target == "/blank-first") {
      return writeAll(fd, reply("302 Found", "", "Location:  \r\nLocation: /final\r\n"));
    }
    if (target == "/final") return writeAll(fd, reply("200 OK", "here"));
    writeAll(fd, reply("302 Found", "moved", "Location: \v\f\r\n"));
  });

  auto f = get(server.url("/two"));
  ASSERT_FALSE(f.result.has_value());
  EXPECT_EQ(f.result.error().text(),
            "redirect to " + refused + ": dial tcp 127.0.0.1:" + closed + ": connection refused");

  f = get(server.url("/blank-first"));
  ASSERT_TRUE(f.result.has_value()) << f.result.error().text();
  EXPECT_EQ(f.result->status, 200);
  EXPECT_EQ(f.body, "here");

  f = get(server.url("/vt-ff"));
  ASSERT_TRUE(f.result.has_value()) << f.result.error().text();
  EXPECT_EQ(f.result->status, 302);
  EXPECT_EQ(f.body, "moved");
  EXPECT_FALSE(f.result->bodyError.has_value());
}

int threadCount() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
  ::closedir(d);
  return n;
}

// Every host of every hop is looked up through the resolver it was given, once per request,
// and libcurl resolves nothing itself: no lookup thread is left behind.
TEST_F(HttpGet, LooksUpEachHostOnceThroughTheToolsResolver) {
  std::vector<std::string> asked;
  HttpClientSetup setup;
  setup.resolve = [&](std::string_view host,
                      const Deadline&) -> Expected<std::vector<std::string>> {
    asked.emplace_back(host);
    if (host == "gone.test")
      return fail("lookup gone.test on 127.0.0.53:53", Error("no such host"));
    if (host == "slow.test")
      return fail("lookup slow.test on 127.0.0.53:53", Error("i/o timeout", ErrorKind::kTimeout));
    return std::vector<std::string>{"127.0.0.1"};
  };
  {
    LoopbackHttpServer server([](int fd, const std::string& target) {
      const std::string port = target.substr(target.rfind('/') + 1);
      if (target.starts_with("/a/")) {
        return writeAll(fd, reply("302 Found", "",
                                  "Location: http://second.test:" + port + "/b/" + port + "\r\n"));
      }
      if (target.starts_with("/b/")) {
        return writeAll(fd, reply("302 Found", "",
                                  "Location: http://first.test:" + port + "/c/" + port + "\r\n"));
      }
      writeAll(fd, reply("200 OK", "end"));
    });
    const std::string port = std::to_string(server.port());
    const auto f = get("http://first.test:" + port + "/a/" + port, 2000ms, setup);
    ASSERT_TRUE(f.result.has_value()) << f.result.error().text();
    EXPECT_EQ(f.body, "end");
    EXPECT_EQ(asked, (std::vector<std::string>{"first.test", "second.test"}));
  }
  EXPECT_EQ(threadCount(), 1);

  asked.clear();
  auto f = get("http://gone.test/generate_204", 2000ms, setup);
  ASSERT_FALSE(f.result.has_value());
  EXPECT_EQ(f.result.error().text(), "dial tcp: lookup gone.test on 127.0.0.53:53: no such host");
  f = get("http://slow.test/generate_204", 2000ms, setup);
  ASSERT_FALSE(f.result.has_value());
  EXPECT_EQ(f.result.error().text(), "timeout");
  EXPECT_EQ(asked, (std::vector<std::string>{"gone.test", "slow.test"}));

  // Through a proxy the proxy's name is looked up, and the page's host is the proxy's to find.
  asked.clear();
  LoopbackHttpServer proxy(
      [](int fd, const std::string&) { writeAll(fd, reply("200 OK", "via")); });
  ::setenv("HTTP_PROXY", ("http://proxy.test:" + std::to_string(proxy.port())).c_str(), 1);
  f = get("http://www.apple.com/library/test/success.html", 2000ms, setup);
  ASSERT_TRUE(f.result.has_value()) << f.result.error().text();
  EXPECT_EQ(f.body, "via");
  EXPECT_EQ(asked, (std::vector<std::string>{"proxy.test"}));

  // A proxy named without a port is on libcurl's default, 1080, even when its credentials hold
  // a colon; the address handed over is for that port (libcurl would otherwise say it could
  // not resolve the proxy), and nothing listens there.
  asked.clear();
  ::setenv("HTTP_PROXY", "http://user:secret@proxy.test", 1);
  f = get("http://www.apple.com/library/test/success.html", 2000ms, setup);
  ASSERT_FALSE(f.result.has_value());
  EXPECT_EQ(f.result.error().text().rfind("failed to connect to proxy.test port 1080", 0), 0u)
      << f.result.error().text();
  EXPECT_EQ(asked, (std::vector<std::string>{"proxy.test"}));
}

// A connection to 127.0.0.1 at `port`; an empty descriptor when nothing listens there.
UniqueFd connectLoopback(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return UniqueFd();
  return fd;
}

// Copies bytes both ways until either side closes or both are silent for five seconds.
void relay(int client, int server) {
  pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  char buf[4096];
  while (::poll(fds, 2, 5000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
        return;
      }
    }
  }
}

// Relays one CONNECT tunnel to 127.0.0.1 at the port the request names.
void tunnel(int client, const std::string& target) {
  const UniqueFd server = connectLoopback(std::atoi(target.c_str() + target.rfind(':') + 1));
  if (!server) return;
  writeAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  relay(client, server.get());
}

// A portal's redirect to https goes through HTTPS_PROXY, not HTTP_PROXY, and its certificate
// is checked against the trust store the client was given.
TEST_F(HttpGet, HttpsHopGoesThroughTheHttpsProxy) {
  testkit::TestCa ca;
  const auto leaf = ca.issue(testkit::CertSpec("portal.test", "portal.test"));
  testkit::OneShotServer site(testkit::OneShotServer::Mode::kTls, &leaf);
  LoopbackHttpServer tlsProxy(tunnel);
  LoopbackHttpServer plainProxy([](int fd, const std::string&) {
    writeAll(fd, reply("302 Found", "", "Location: https://portal.test/login\r\n"));
  });
  ::setenv("HTTP_PROXY", ("http://127.0.0.1:" + std::to_string(plainProxy.port())).c_str(), 1);
  ::setenv("HTTPS_PROXY", ("http://127.0.0.1:" + std::to_string(tlsProxy.port())).c_str(), 1);
  // The tunnel goes to the site's port whatever the URL says: the port is in the Location.
  const std::string sitePort = std::to_string(site.port());
  LoopbackHttpServer start([&](int fd, const std::string&) {
    writeAll(fd,
             reply("302 Found", "", "Location: https://portal.test:" + sitePort + "/login\r\n"));
  });
  ::setenv("NO_PROXY", "127.0.0.1", 1);

  HttpClientSetup setup;
  const TrustLocations trust{{ca.file()}, {}};
  setup.trust = &trust;
  setup.resolve = [](std::string_view host, const Deadline&) -> Expected<std::vector<std::string>> {
    return fail("lookup " + std::string(host), Error("not expected"));
  };
  // The site completes the handshake and then says nothing, so the request runs out of time.
  const auto f = get(start.url("/generate_204"), 1000ms, setup);
  ASSERT_FALSE(f.result.has_value());
  EXPECT_EQ(f.result.error().text(), "timeout");
  EXPECT_EQ(tlsProxy.lastRequest().rfind("CONNECT portal.test:" + sitePort + " HTTP/1.1", 0), 0u)
      << tlsProxy.lastRequest();
  EXPECT_EQ(plainProxy.requests(), 0);
  site.join();
  EXPECT_EQ(site.serverNameSeen(), "portal.test");
}

// A portal's redirect to an https login page whose certificate fails: the line names the
// redirect, the host and port, what failed and the certificate presented, as the TLS probes
// word it, never libcurl's text ("SSL certificate problem: self-signed certificate"). The name
// is checked by libcurl itself once the chain verified; it reads the same.
TEST_F(HttpGet, HttpsLoginPageWithABadCertificateIsWordedLikeTheTlsProbes) {
  testkit::TestCa ca;
  const auto selfSigned =
      testkit::makeCert(testkit::CertSpec("portal.test", "portal.test"), nullptr);
  const auto otherName = ca.issue(testkit::CertSpec("other.test", "other.test"));
  const auto expired = ca.issue(testkit::CertSpec("portal.test", "portal.test", -60, -30));
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC";
  struct Case {
    const char* what;
    const testkit::KeyAndCert* cert;
    std::string cause;  // a pattern
  } cases[] = {
      {"self-signed", &selfSigned,
       "certificate signed by unknown authority; presented certificate: subject "
       "\"CN=portal\\.test\", issuer \"CN=portal\\.test\" \\(self-signed\\)"},
      {"other name", &otherName,
       "certificate is not valid for portal\\.test; presented certificate: subject "
       "\"CN=other\\.test\", issuer \"CN=Test Root CA\""},
      {"expired", &expired,
       "certificate has expired \\(current time " + stamp + ", valid from " + stamp + " to " +
           stamp +
           "\\); presented certificate: subject \"CN=portal\\.test\", issuer \"CN=Test Root CA\""},
  };
  HttpClientSetup setup;
  const TrustLocations trust{{ca.file()}, {}};
  setup.trust = &trust;
  setup.resolve = [](std::string_view, const Deadline&) -> Expected<std::vector<std::string>> {
    return std::vector<std::string>{"127.0.0.1"};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::OneShotServer site(testkit::OneShotServer::Mode::kTls, c.cert);
    const std::string login = "https://portal.test:" + std::to_string(site.port()) + "/login";
    LoopbackHttpServer start([&](int fd, const std::string&) {
      writeAll(fd, reply("302 Found", "", "Location: " + login + "\r\n"));
    });
    const auto f = get(start.url("/generate_204"), 2000ms, setup);
    ASSERT_FALSE(f.result.has_value());
    const std::string text = f.result.error().text();
    const std::string want =
        "redirect to https://portal\\.test:" + std::to_string(site.port()) +
        "/login: tls handshake with portal\\.test:" + std::to_string(site.port()) + ": " + c.cause;
    EXPECT_TRUE(std::regex_match(text, std::regex(want))) << text;
  }
}

// A proxy setting is shown with its credentials hidden, whatever is wrong with it, under the
// name of the variable that held it.
TEST_F(HttpGet, ProxySettingsAreNamedWithoutTheirCredentials) {
  struct Case {
    const char* variable;
    const char* setting;
    const char* text;
  } cases[] = {
      {"HTTP_PROXY", "http://alice:s3cr#t@proxy.example:3128",
       "HTTP_PROXY: malformed proxy setting \"http://***@proxy.example:3128\": a user name or "
       "password must have its reserved characters percent-encoded"},
      {"http_proxy", "http://alice:s3cr/t@proxy.example:3128",
       "http_proxy: malformed proxy setting \"http://***@proxy.example:3128\": a user name or "
       "password must have its reserved characters percent-encoded"},
      {"HTTP_PROXY", "http://alice:s3cr t@proxy.example:3128",
       "HTTP_PROXY: malformed proxy setting \"http://***@proxy.example:3128\": a user name or "
       "password must have its reserved characters percent-encoded"},
      {"HTTP_PROXY", "http://alice:s3crt@proxy.example:3128 ",
       "HTTP_PROXY: malformed proxy setting \"http://***@proxy.example:3128 \": a blank where a "
       "URL may hold none"},
      {"HTTP_PROXY", "http://alice:s3crt@proxy.example:99999",
       "HTTP_PROXY: malformed proxy setting \"http://***@proxy.example:99999\": port number was "
       "not a decimal number between 0 and 65535"},
      {"HTTP_PROXY", "http://proxy.example:99999",
       "HTTP_PROXY: malformed proxy setting \"http://proxy.example:99999\": port number was not "
       "a decimal number between 0 and 65535"},
      {"HTTP_PROXY", "socks6://alice:s3crt@proxy.example:1080",
       "HTTP_PROXY: unsupported proxy scheme \"socks6\" in \"socks6://***@proxy.example:1080\""},
      {"HTTP_PROXY", "ftp://alice:s3crt@proxy.example",
       "HTTP_PROXY: unsupported proxy scheme \"ftp\" in \"ftp://***@proxy.example\""},
  };
  HttpClientSetup setup;
  setup.resolve = [](std::string_view, const Deadline&) -> Expected<std::vector<std::string>> {
    return std::vector<std::string>{"127.0.0.1"};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const testkit::ScopedEnv proxy(c.variable, c.setting);
    const auto f = get("http://www.apple.com/library/test/success.html", 2000ms, setup);
    ASSERT_FALSE(f.result.has_value());
    EXPECT_EQ(f.result.error().text(), c.text);
    EXPECT_EQ(f.result.error().text().find("s3cr"), std::string::npos);
  }
}

// Behind a SOCKS4 proxy, "socks://" as much as "socks4://", the client must hand the proxy an
// address: the tool's resolver looks the page's host up, and libcurl never does.
TEST_F(HttpGet, SocksProxiesThatTakeAnAddressGetTheToolsLookup) {
  std::vector<std::string> asked;
  const HttpClientSetup setup = everyNameAt127(asked);
  const std::string closed = std::to_string(testkit::closedPort());
  for (const char* scheme : {"socks", "SOCKS", "socks4", "socks5"}) {
    SCOPED_TRACE(scheme);
    asked.clear();
    const testkit::ScopedEnv proxy("HTTP_PROXY", std::string(scheme) + "://proxy.test:" + closed);
    const auto f = get("http://www.apple.com/library/test/success.html", 2000ms, setup);
    ASSERT_FALSE(f.result.has_value());
    EXPECT_EQ(asked, (std::vector<std::string>{"proxy.test", "www.apple.com"}));
  }
  for (const char* scheme : {"socks4a", "socks5h", "http"}) {
    SCOPED_TRACE(scheme);
    asked.clear();
    const testkit::ScopedEnv proxy("HTTP_PROXY", std::string(scheme) + "://proxy.test:" + closed);
    const auto f = get("http://www.apple.com/library/test/success.html", 2000ms, setup);
    ASSERT_FALSE(f.result.has_value());
    EXPECT_EQ(asked, (std::vector<std::string>{"proxy.test"}));
  }
  EXPECT_EQ(threadCount(), 1);
}

// A redirect to a host whose name begins with '-' goes to the address the tool's resolver
// gave for it.
TEST_F(HttpGet, AHostBeginningWithADashIsReachedAtTheAddressLookedUp) {
  HttpClientSetup setup;
  setup.resolve = [](std::string_view host, const Deadline&) -> Expected<std::vector<std::string>> {
    if (host != "-evil.test") return fail("lookup " + std::string(host), Error("no such host"));
    return std::vector<std::string>{"127.0.0.1"};
  };
  {
    LoopbackHttpServer server([](int fd, const std::string& target) {
      if (target == "/final") return writeAll(fd, reply("200 OK", "here"));
      writeAll(fd, reply("302 Found", "", "Location: /final\r\n"));
    });
    const auto f =
        get("http://-evil.test:" + std::to_string(server.port()) + "/start", 2000ms, setup);
    ASSERT_TRUE(f.result.has_value()) << f.result.error().text();
    EXPECT_EQ(f.body, "here");
  }
  EXPECT_EQ(threadCount(), 1);  // libcurl started no lookup of its own
}

// The first address refuses, the second answers with a body that breaks the chunked encoding:
// the failure is the encoding's, not the first connect's refusal that libcurl still keeps.
TEST_F(HttpGet, AnEarlierConnectsErrnoIsNotTheCause) {
  LoopbackHttpServer server([](int fd, const std::string&) {
    writeAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nbody\r\n");
  });
  HttpClientSetup setup;
  setup.resolve = [](std::string_view, const Deadline&) -> Expected<std::vector<std::string>> {
    return std::vector<std::string>{"127.0.0.2", "127.0.0.1"};
  };
  const auto f = get("http://two.test:" + std::to_string(server.port()) + "/", 2000ms, setup);
  ASSERT_TRUE(f.result.has_value()) << f.result.error().text();
  ASSERT_TRUE(f.result->bodyError.has_value());
  EXPECT_EQ(f.result->bodyError->text(),
            "illegal or missing hexadecimal sequence in chunked-encoding");
}

// A Location too long for libcurl's header limit is said as what it is.
TEST_F(HttpGet, AnOverlongHeaderLineIsNamed) {
  LoopbackHttpServer server([](int fd, const std::string&) {
    writeAll(fd, reply("302 Found", "", "Location: /" + std::string(150 * 1024, 'a') + "\r\n"));
  });
  const auto f = get(server.url("/"));
  ASSERT_FALSE(f.result.has_value());
  EXPECT_EQ(f.result.error().text(), "response header too large (a header line over 100 KB)");
}

// An https hop's roots are read within the request's time: a bundle too large to read in it
// ends the request as a time-out, not as a verified answer long after.
TEST_F(HttpGet, AnHttpsHopReadsTheTrustStoreWithinTheRequestsTime) {
  testkit::TestCa ca;
  const auto leaf = ca.issue(testkit::CertSpec("portal.test", "portal.test"));
  testkit::OneShotServer site(testkit::OneShotServer::Mode::kTlsNoContent, &leaf);
  char dir[] = "/tmp/nc-http-trust-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string bundle = std::string(dir) + "/bundle.pem";
  {
    const auto filler =
        testkit::makeCert(testkit::CertSpec("Filler Root", "", -1, 30, true), nullptr);
    const BioPtr mem(BIO_new(BIO_s_mem()));
    ASSERT_TRUE(mem);
    PEM_write_bio_X509(mem.get(), filler.cert.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(mem.get(), &data);
    std::string pem;
    if (data != nullptr && size > 0) pem.assign(data, static_cast<std::size_t>(size));
    std::ofstream out(bundle);
    for (int i = 0; i < 60000; ++i) out << pem;
    out << std::ifstream(ca.file()).rdbuf();
  }
  HttpClientSetup setup;
  const TrustLocations trust{{bundle}, {}};
  setup.trust = &trust;
  setup.resolve = [](std::string_view, const Deadline&) -> Expected<std::vector<std::string>> {
    return std::vector<std::string>{"127.0.0.1"};
  };
  const auto f = get("https://portal.test:" + std::to_string(site.port()) + "/", 200ms, setup);
  ::unlink(bundle.c_str());
  ::rmdir(dir);
  ASSERT_FALSE(f.result.has_value());
  EXPECT_EQ(f.result.error().text(), "timeout");
}

// A SOCKS proxy on 127.0.0.1 speaking versions 4, 4a and 5 (with or without a user name and
// password), one connection at a time. It notes the destination each request names, as
// "ADDRESS:PORT" or "NAME:PORT", and the credentials of a SOCKS5 log-in; then, as the case
// says, it relays the connection to 127.0.0.1 at the requested port, refuses it, or says
// nothing more.
class LoopbackSocksProxy {
 public:
  enum class Answer { kRelay, kRefuse, kStall };

  explicit LoopbackSocksProxy(Answer answer) : answer_(answer) {
    listen_ = testkit::listenOnLoopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackSocksProxy() {
    stop_.raise();
    thread_.join();
  }
  LoopbackSocksProxy(const LoopbackSocksProxy&) = delete;
  LoopbackSocksProxy& operator=(const LoopbackSocksProxy&) = delete;

  int port() const { return port_; }
  std::string destination() const {
    const std::lock_guard lock(mutex_);
    return destination_;
  }
  std::string credentials() const {
    const std::lock_guard lock(mutex_);
    return credentials_;
  }

 private:
  // Exactly `n` bytes, or false when the peer closes, stalls for five seconds or the proxy stops.
  bool readExactly(int fd, std::uint8_t* out, std::size_t n) const {
    while (n > 0) {
      pollfd p[2] = {{fd, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
      if (::poll(p, 2, 5000) <= 0 || p[1].revents != 0) return false;
      const ssize_t got = ::read(fd, out, n);
      if (got <= 0) return false;
      out += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  std::string readText(int fd, std::size_t n) const {
    std::string text(n, '\0');
    if (!readExactly(fd, reinterpret_cast<std::uint8_t*>(text.data()), n)) return {};
    return text;
  }
  std::string readUntilNul(int fd) const {
    std::string text;
    std::uint8_t c = 0;
    while (readExactly(fd, &c, 1) && c != 0 && text.size() < 256) text += static_cast<char>(c);
    return text;
  }
  static std::string dotted(const std::uint8_t* a) {
    return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]);
  }
  static int portOf(const std::uint8_t* p) { return p[0] << 8 | p[1]; }
  void note(std::string destination, std::string credentials = {}) {
    const std::lock_guard lock(mutex_);
    destination_ = std::move(destination);
    if (!credentials.empty()) credentials_ = std::move(credentials);
  }

  // The request's destination port once it has been noted, or 0 when the exchange broke off.
  // The version and command bytes have been read.
  int socks4(int fd) {
    std::uint8_t head[6];  // port, address
    if (!readExactly(fd, head, sizeof head)) return 0;
    readUntilNul(fd);  // the user id
    const int port = portOf(head);
    // SOCKS4a: an address 0.0.0.x (x not 0) says the name follows the user id.
    const bool byName = head[2] == 0 && head[3] == 0 && head[4] == 0 && head[5] != 0;
    note((byName ? readUntilNul(fd) : dotted(head + 2)) + ":" + std::to_string(port));
    return port;
  }
  // The version byte has been read.
  int socks5(int fd) {
    std::uint8_t count = 0;
    if (!readExactly(fd, &count, 1)) return 0;
    const std::string methods = readText(fd, count);
    std::string credentials;
    if (methods.find('\x02') != std::string::npos) {
      writeAll(fd, std::string("\x05\x02", 2));
      std::uint8_t version = 0;
      std::uint8_t length = 0;
      if (!readExactly(fd, &version, 1) || !readExactly(fd, &length, 1)) return 0;
      credentials = readText(fd, length) + ":";
      if (!readExactly(fd, &length, 1)) return 0;
      credentials += readText(fd, length);
      writeAll(fd, std::string("\x01\x00", 2));
    } else {
      writeAll(fd, std::string("\x05\x00", 2));
    }
    std::uint8_t head[4];  // version, command, reserved, address type
    if (!readExactly(fd, head, sizeof head)) return 0;
    std::string host;
    if (head[3] == 1) {
      std::uint8_t a[4];
      if (!readExactly(fd, a, sizeof a)) return 0;
      host = dotted(a);
    } else if (head[3] == 3) {
      std::uint8_t length = 0;
      if (!readExactly(fd, &length, 1)) return 0;
      host = readText(fd, length);
    } else {
      return 0;
    }
    std::uint8_t p[2];
    if (!readExactly(fd, p, sizeof p)) return 0;
    note(host + ":" + std::to_string(portOf(p)), credentials);
    return portOf(p);
  }

  void serve() {
    for (;;) {
      pollfd p[2] = {{listen_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
      if (::poll(p, 2, 10000) <= 0 || p[1].revents != 0) return;
      const UniqueFd conn(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      const int fd = conn.get();
      std::uint8_t version = 0;
      if (!readExactly(fd, &version, 1)) continue;
      std::uint8_t command = 0;
      if (version == 4 && !readExactly(fd, &command, 1)) continue;
      const int port = version == 4 ? socks4(fd) : version == 5 ? socks5(fd) : 0;
      if (port == 0) continue;
      if (answer_ == Answer::kStall) {
        pollfd stop{stop_.fd(), POLLIN, 0};
        ::poll(&stop, 1, 10000);
        return;
      }
      UniqueFd server;
      if (answer_ == Answer::kRelay) server = connectLoopback(port);
      // Granted or refused, in the request's version: SOCKS5 code 5 is "connection refused".
      const bool granted = static_cast<bool>(server);
      if (version == 4) {
        writeAll(fd, std::string(granted ? "\x00\x5a" : "\x00\x5b", 2) + std::string(6, '\0'));
      } else {
        writeAll(fd, std::string(granted ? "\x05\x00\x00\x01" : "\x05\x05\x00\x01", 4) +
                         std::string(6, '\0'));
      }
      if (granted) relay(fd, server.get());
    }
  }

  Answer answer_;
  UniqueFd listen_;
  testkit::StopSignal stop_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::string destination_;
  std::string credentials_;
  std::thread thread_;
};

// Through a SOCKS proxy the page is fetched: the proxy is handed the address the tool's
// resolver found for the page's host where its version takes only an address (socks, socks4,
// socks5), and the name itself where it looks names up (socks4a, socks5h).
TEST_F(HttpGet, PagesComeThroughSocksProxiesByAddressOrByName) {
  LoopbackHttpServer page(
      [](int fd, const std::string& target) { writeAll(fd, reply("200 OK", "page " + target)); });
  const std::string pagePort = std::to_string(page.port());
  std::vector<std::string> asked;
  const HttpClientSetup setup = everyNameAt127(asked);
  struct Case {
    const char* scheme;
    std::string destination;
    std::vector<std::string> asked;
  } cases[] = {
      {"socks", "127.0.0.1:" + pagePort, {"proxy.test", "page.test"}},
      {"socks4", "127.0.0.1:" + pagePort, {"proxy.test", "page.test"}},
      {"socks5", "127.0.0.1:" + pagePort, {"proxy.test", "page.test"}},
      {"socks4a", "page.test:" + pagePort, {"proxy.test"}},
      {"socks5h", "page.test:" + pagePort, {"proxy.test"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    LoopbackSocksProxy proxy(LoopbackSocksProxy::Answer::kRelay);
    asked.clear();
    const testkit::ScopedEnv variable("HTTP_PROXY",
                                      fmt::format("{}://proxy.test:{}", c.scheme, proxy.port()));
    const auto f = get("http://page.test:" + pagePort + "/generate_204", 2000ms, setup);
    ASSERT_TRUE(f.result.has_value()) << f.result.error().text();
    EXPECT_EQ(f.result->status, 200);
    EXPECT_EQ(f.body, "page /generate_204");
    EXPECT_EQ(proxy.destination(), c.destination);
    EXPECT_EQ(asked, c.asked);
  }
}

// A SOCKS proxy that refuses the connection ends the request before any answer, in the
// client's words (which differ between libcurl releases: "can't complete SOCKS5 connection to
// page.test. (5)" in 7.88) with the setting's credentials never shown; one that goes silent is
// the request's time-out.
TEST_F(HttpGet, SocksProxyThatRefusesOrStallsEndsTheRequest) {
  HttpClientSetup setup;
  setup.resolve = [](std::string_view, const Deadline&) -> Expected<std::vector<std::string>> {
    return std::vector<std::string>{"127.0.0.1"};
  };
  for (const char* scheme : {"socks4", "socks5h"}) {
    SCOPED_TRACE(scheme);
    LoopbackSocksProxy proxy(LoopbackSocksProxy::Answer::kRefuse);
    const testkit::ScopedEnv variable(
        "HTTP_PROXY", fmt::format("{}://alice:s%40cret@proxy.test:{}", scheme, proxy.port()));
    const auto f = get("http://page.test:8080/generate_204", 2000ms, setup);
    ASSERT_FALSE(f.result.has_value());
    const std::string text = f.result.error().text();
    EXPECT_NE(lowerCase(text).find("socks"), std::string::npos) << text;
    EXPECT_EQ(text.find("cret"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    if (std::string(scheme) == "socks5h") {
      // The log-in reached the proxy decoded, and the page's name with it.
      EXPECT_EQ(proxy.credentials(), "alice:s@cret");
      EXPECT_EQ(proxy.destination(), "page.test:8080");
    }
  }

  LoopbackSocksProxy silent(LoopbackSocksProxy::Answer::kStall);
  const testkit::ScopedEnv variable("HTTP_PROXY",
                                    fmt::format("socks5://proxy.test:{}", silent.port()));
  const auto f = get("http://page.test:8080/generate_204", 300ms, setup);
  ASSERT_FALSE(f.result.has_value());
  EXPECT_EQ(f.result.error().text(), "timeout");
  EXPECT_EQ(silent.destination(), "127.0.0.1:8080");
}

// Only http and https URLs are fetched, whatever the case of the scheme: any other scheme is
// refused by name before anything is looked up or sent, a URL without a host as malformed.
TEST_F(HttpGet, OnlyHttpAndHttpsUrlsAreFetched) {
  LoopbackHttpServer server(
      [](int fd, const std::string&) { writeAll(fd, reply("200 OK", "ok")); });
  const std::string port = std::to_string(server.port());
  std::vector<std::string> asked;
  const HttpClientSetup setup = everyNameAt127(asked);
  struct Case {
    std::string url;
    std::string error;  // empty: fetched
  } cases[] = {
      {"http://local.test:" + port + "/a", ""},
      {"HTTP://local.test:" + port + "/b", ""},
      {"ftp://local.test:" + port + "/file", "unsupported protocol scheme \"ftp\""},
      {"gopher://local.test:" + port + "/", "unsupported protocol scheme \"gopher\""},
      {"file:///etc/hostname", "unsupported protocol scheme \"file\""},
      {"dict://local.test:" + port + "/d", "unsupported protocol scheme \"dict\""},
      {"http://", "malformed URL: http://"},
  };
  int fetched = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    asked.clear();
    const auto f = get(c.url, 2000ms, setup);
    if (c.error.empty()) {
      ASSERT_TRUE(f.result.has_value()) << f.result.error().text();
      EXPECT_EQ(f.body, "ok");
      ++fetched;
    } else {
      ASSERT_FALSE(f.result.has_value());
      EXPECT_EQ(f.result.error().text(), c.error);
      EXPECT_EQ(asked, std::vector<std::string>{});
    }
    EXPECT_EQ(server.requests(), fetched);
  }
}

// Hop plans over a fake resolver and clock: nothing is looked up for real, nothing is sent.
class HopPlanning : public ::testing::Test {
 protected:
  HopInputs inputs(ProxyVariables proxies = {}) {
    HopInputs in;
    in.proxies = std::move(proxies);
    in.deadline = Deadline{kDeadlineNs, 3000ms};
    in.now = [this] { return nowNs_; };
    in.resolve = [this](std::string_view host,
                        const Deadline& deadline) -> Expected<std::vector<std::string>> {
      asked_.emplace_back(host);
      EXPECT_EQ(deadline.atNs, kDeadlineNs);
      const std::string onServer = fmt::format("lookup {} on 192.0.2.53:53", host);
      if (host == "slow.test") return fail(onServer, Error("i/o timeout", ErrorKind::kTimeout));
      if (host == "empty.test") return std::vector<std::string>{};
      if (host == "late.test") nowNs_ = kDeadlineNs;  // the lookup used up the request's time
      if (host.starts_with("gone") || host.starts_with("caf")) {
        return fail(onServer, Error("no such host", ErrorKind::kNotFound));
      }
      return std::vector<std::string>{"192.0.2.1", "192.0.2.2"};
    };
    return in;
  }
  static ProxyVariables proxies(std::string http, std::string https = {},
                                std::string noProxy = {}) {
    ProxyVariables p;
    p.http = std::move(http);
    p.https = std::move(https);
    p.noProxy = std::move(noProxy);
    return p;
  }

  static constexpr std::int64_t kDeadlineNs = 3'000'000'000;
  std::int64_t nowNs_ = 0;
  std::vector<std::string> asked_;
  LookedUp lookedUp_;
};

TEST_F(HopPlanning, TargetProxyAndPinnedAddresses) {
  struct Case {
    const char* name;
    std::string url;
    ProxyVariables proxies;
    std::string proxy;
    std::vector<std::string> pinned;
    std::vector<std::string> asked;
  } cases[] = {
      {"by name",
       "http://page.test/generate_204",
       {},
       "",
       {"+page.test:80:192.0.2.1,192.0.2.2"},
       {"page.test"}},
      {"named port",
       "http://page.test:8080/",
       {},
       "",
       {"+page.test:8080:192.0.2.1,192.0.2.2"},
       {"page.test"}},
      {"https",
       "https://page.test/",
       {},
       "",
       {"+page.test:443:192.0.2.1,192.0.2.2"},
       {"page.test"}},
      {"address literal", "http://192.0.2.9/x", {}, "", {}, {}},
      {"http proxy",
       "http://page.test/",
       proxies("http://proxy.test:3128"),
       "http://proxy.test:3128",
       {"+proxy.test:3128:192.0.2.1,192.0.2.2"},
       {"proxy.test"}},
      {"https hop, its own proxy, default port",
       "https://page.test/",
       proxies("http://wrong.test:1", "http://proxy.test"),
       "http://proxy.test",
       {"+proxy.test:1080:192.0.2.1,192.0.2.2"},
       {"proxy.test"}},
      {"https proxy, default port",
       "http://page.test/",
       proxies("https://proxy.test"),
       "https://proxy.test",
       {"+proxy.test:443:192.0.2.1,192.0.2.2"},
       {"proxy.test"}},
      {"socks4 takes an address",
       "http://page.test/",
       proxies("socks4://proxy.test:1080"),
       "socks4://proxy.test:1080",
       {"+proxy.test:1080:192.0.2.1,192.0.2.2", "+page.test:80:192.0.2.1,192.0.2.2"},
       {"proxy.test", "page.test"}},
      {"socks5h looks up itself",
       "http://page.test/",
       proxies("socks5h://proxy.test:1080"),
       "socks5h://proxy.test:1080",
       {"+proxy.test:1080:192.0.2.1,192.0.2.2"},
       {"proxy.test"}},
      {"exempt",
       "http://page.test/",
       proxies("http://proxy.test:3128", "", "page.test"),
       "",
       {"+page.test:80:192.0.2.1,192.0.2.2"},
       {"page.test"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked_.clear();
    lookedUp_.clear();
    const auto plan = planHop(c.url, inputs(c.proxies), lookedUp_);
    ASSERT_TRUE(plan.has_value()) << plan.error().text();
    EXPECT_EQ(plan->url, c.url);
    EXPECT_EQ(plan->proxy, c.proxy);
    EXPECT_EQ(plan->pinned, c.pinned);
    EXPECT_EQ(asked_, c.asked);
    EXPECT_EQ(plan->timeoutMs, 3001);
  }
}

TEST_F(HopPlanning, FailuresBeforeAnythingIsSent) {
  ProxyVariables lowerCaseName = proxies("socks6://alice:secret@proxy.test");
  lowerCaseName.httpName = "http_proxy";
  struct Case {
    std::string url;
    ProxyVariables proxies;
    std::string error;
    std::vector<std::string> asked;
  } cases[] = {
      {"ftp://page.test/", {}, "unsupported protocol scheme \"ftp\"", {}},
      {"file:///etc/passwd", {}, "unsupported protocol scheme \"file\"", {}},
      {"http://", {}, "malformed URL: http://", {}},
      {"http://gone.test/",
       {},
       "dial tcp: lookup gone.test on 192.0.2.53:53: no such host",
       {"gone.test"}},
      {"http://slow.test/", {}, "timeout", {"slow.test"}},
      {"http://empty.test/", {}, "dial tcp: lookup empty.test: no such host", {"empty.test"}},
      {"http://late.test/", {}, "timeout", {"late.test"}},
      {"http://page.test/",
       proxies("http://gone.proxy.test:3128"),
       "dial tcp: lookup gone.proxy.test on 192.0.2.53:53: no such host",
       {"gone.proxy.test"}},
      {"http://page.test/",
       lowerCaseName,
       "http_proxy: unsupported proxy scheme \"socks6\" in \"socks6://***@proxy.test\"",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.error);
    asked_.clear();
    nowNs_ = 0;
    const auto plan = planHop(c.url, inputs(c.proxies), lookedUp_);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().text(), c.error);
    EXPECT_EQ(asked_, c.asked);
  }
}

// A failed lookup stays the cause of the hop's error, with its kind; its words are escaped, since
// the host may come from a redirect's Location.
TEST_F(HopPlanning, ALookupFailureIsKeptAsTheCause) {
  const auto gone = planHop("http://gone.test/", inputs(), lookedUp_);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message(), "dial tcp");
  ASSERT_NE(gone.error().cause(), nullptr);
  EXPECT_EQ(gone.error().cause()->text(), "lookup gone.test on 192.0.2.53:53: no such host");
  EXPECT_TRUE(gone.error().is(ErrorKind::kNotFound));

  const auto timedOut = planHop("http://slow.test/", inputs(), lookedUp_);
  ASSERT_FALSE(timedOut.has_value());
  EXPECT_TRUE(timedOut.error().is(ErrorKind::kTimeout));

  const auto odd = planHop("http://caf\xc3\xa9.test/", inputs(), lookedUp_);
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().text(),
            "dial tcp: lookup caf\\xc3\\xa9.test on 192.0.2.53:53: no such host");
  EXPECT_TRUE(odd.error().is(ErrorKind::kNotFound));
}

// The hop gets what is left of the request's time, rounded up to the millisecond and one more
// (libcurl rounds its own clock up); a host already looked up in the request is not asked again.
TEST_F(HopPlanning, TimeLeftAndLookupsOncePerRequest) {
  nowNs_ = 1'500'000'100;  // 1499.9999 ms left
  auto plan = planHop("http://page.test/a", inputs(), lookedUp_);
  ASSERT_TRUE(plan.has_value()) << plan.error().text();
  EXPECT_EQ(plan->timeoutMs, 1501);

  nowNs_ = kDeadlineNs - 1;
  plan = planHop("http://page.test:8080/b", inputs(), lookedUp_);
  ASSERT_TRUE(plan.has_value()) << plan.error().text();
  EXPECT_EQ(plan->timeoutMs, 2);
  EXPECT_EQ(plan->pinned, std::vector<std::string>{"+page.test:8080:192.0.2.1,192.0.2.2"});
  EXPECT_EQ(asked_, std::vector<std::string>{"page.test"});

  nowNs_ = kDeadlineNs;
  plan = planHop("http://192.0.2.9/c", inputs(), lookedUp_);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().text(), "timeout");
}

// A hop is run as planned: to the pinned address, and a redirect comes back unfollowed, its body
// unread; the same runner then performs the next hop.
TEST_F(HttpGet, AHopRunsAsPlannedAndStopsAtARedirect) {
  LoopbackHttpServer server([](int fd, const std::string& target) {
    if (target == "/moved") return writeAll(fd, reply("302 Found", "old", "Location: /new\r\n"));
    writeAll(fd, reply("200 OK", "new"));
  });
  std::string body;
  const BodySink sink = [&body](std::string_view chunk) { body += chunk; };
  HopRunner runner(nullptr, sink);
  const std::string port = std::to_string(server.port());
  HopPlan plan{
      "http://pinned.test:" + port + "/moved", "", {"+pinned.test:" + port + ":127.0.0.1"}, 2000};

  auto outcome = runner.run(plan);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
  ASSERT_TRUE(std::holds_alternative<Redirect>(*outcome));
  EXPECT_EQ(std::get<Redirect>(*outcome).location, "/new");
  EXPECT_EQ(body, "");
  EXPECT_EQ(server.requests(), 1);

  plan.url = "http://pinned.test:" + port + "/new";
  outcome = runner.run(plan);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(*outcome));
  EXPECT_EQ(std::get<HttpResponse>(*outcome).status, 200);
  EXPECT_EQ(body, "new");
}
}  // namespace
}  // namespace nc::platform
