// Test helper: a scripted HTTP server on loopback.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/fd.h"
#include "testing/ports.h"

namespace nc::testkit {

// A scripted HTTP server on 127.0.0.1, port 0, serving one connection at a time on a thread of
// its own. The handler gets the request's target and writes whatever reply the case needs; the
// connection is closed when it returns.
class LoopbackHttpServer {
 public:
  using Handler = std::function<void(int fd, const std::string& target)>;

  explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = testkit::listenOnLoopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttpServer() {
    stop_.raise();  // wakes every wait on the stop signal
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  int requests() const { return requests_; }
  std::string lastRequest() const {
    const std::lock_guard lock(mutex_);
    return lastRequest_;
  }

  // For handlers that stall: returns when the server shuts down.
  void waitForStop() const {
    pollfd p{stop_.fd(), POLLIN, 0};
    ::poll(&p, 1, 10000);
  }

 private:
  void serve() {
    for (;;) {
      pollfd p[2] = {{listen_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
      if (::poll(p, 2, 10000) <= 0 || (p[1].revents != 0)) return;
      const platform::UniqueFd conn(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t n = ::read(conn.get(), buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      ++requests_;
      {
        const std::lock_guard lock(mutex_);
        lastRequest_ = request;
      }
      const std::size_t sp1 = request.find(' ');
      const std::size_t sp2 = request.find(' ', sp1 + 1);
      handler_(conn.get(), sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1));
    }
  }

  Handler handler_;
  platform::UniqueFd listen_;
  testkit::StopSignal stop_;
  int port_ = 0;
  std::atomic<int> requests_ = 0;
  mutable std::mutex mutex_;
  std::string lastRequest_;
  std::thread thread_;
};

inline void writeAll(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

inline std::string reply(const std::string& statusLine, const std::string& body,
                         const std::string& extraHeaders = "") {
  return "HTTP/1.1 " + statusLine + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

}  // namespace nc::testkit
