#include "platform/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>

#include "platform/fd.h"
#include "platform/http_test_server.h"

namespace nc::platform {
namespace {

using namespace std::chrono_literals;
using fake::LoopbackHttpServer;
using fake::reply;
using fake::writeAll;

struct Fetched {
  Expected<HttpResponse> result;
  std::string body;
};

Fetched get(const std::string& url, std::chrono::milliseconds timeout = 2000ms) {
  std::string body;
  auto result = httpGet(url, timeout, [&body](std::string_view chunk) { body += chunk; });
  return {std::move(result), std::move(body)};
}

class HttpGet : public ::testing::Test {
 protected:
  // The runner's own proxy settings must not send loopback requests elsewhere.
  void SetUp() override {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
      ::unsetenv(name);
    }
  }
  void TearDown() override { SetUp(); }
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
  EXPECT_EQ(f.result.error().text().rfind("protocol \"ftp\" not supported", 0), 0u)
      << f.result.error().text();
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

}  // namespace
}  // namespace nc::platform
