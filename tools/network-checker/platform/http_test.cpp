// The HTTP client against loopback servers: redirects, failures, proxies, the resolver it uses.

#include "platform/http.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/fd.h"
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
  // Worded here, not by libcurl, whose words depend on how it was built.
  EXPECT_EQ(f.result.error().text(), "unsupported protocol scheme \"ftp\"");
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
  EXPECT_EQ(f.result.error().text(), "dial tcp 127.0.0.1:" + closed + ": connection refused");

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

// Relays one CONNECT tunnel to 127.0.0.1 at the port the request names.
void tunnel(int client, const std::string& target) {
  const int port = std::atoi(target.c_str() + target.rfind(':') + 1);
  const UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(server.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
  writeAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  pollfd fds[2] = {{client, POLLIN, 0}, {server.get(), POLLIN, 0}};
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
  HttpClientSetup setup;
  setup.resolve = [&](std::string_view host,
                      const Deadline&) -> Expected<std::vector<std::string>> {
    asked.emplace_back(host);
    return std::vector<std::string>{"127.0.0.1"};
  };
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
    BIO* mem = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(mem, filler.cert.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(mem, &data);
    std::string pem;
    if (data != nullptr && size > 0) pem.assign(data, static_cast<std::size_t>(size));
    BIO_free(mem);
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

}  // namespace
}  // namespace nc::platform
