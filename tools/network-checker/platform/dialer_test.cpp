// TCP connects and their failures; the SIGPIPE guard.

#include "platform/dialer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>

#include "testing/ports.h"

namespace nc::platform {
namespace {

using namespace std::chrono_literals;
using testkit::closedPort;

// Exercises dialTcp against real loopback sockets and SigpipeGuard against a socket pair with one
// end closed. The dial test needs no outside network: it connects to its own listener, then to a
// port with none and checks the exact error text. The guard test writes inside a scope, then
// inspects the thread's signal state once the guard is gone.
TEST(DialTcp, ConnectsOrSaysWhyNot) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The bind left the port at 0, so the kernel picked one; getsockname writes it into `a` for the
  // dial and the later comparison.
  socklen_t len = sizeof a;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
  ::listen(listener.get(), 1);

  // Nothing calls accept: the kernel completes the handshake from the listen backlog.
  const auto conn = dialTcp("127.0.0.1", ntohs(a.sin_port), Deadline::after(5s));
  ASSERT_TRUE(conn.has_value()) << conn.error().text();
  sockaddr_in peer{};
  socklen_t peerLen = sizeof peer;
  // getpeername fails on an unconnected socket, so this shows the connect had finished when
  // dialTcp returned.
  EXPECT_EQ(::getpeername(conn->get(), reinterpret_cast<sockaddr*>(&peer), &peerLen), 0);
  EXPECT_EQ(peer.sin_port, a.sin_port);

  const int closed = closedPort();
  const auto refused = dialTcp("127.0.0.1", closed, Deadline::after(5s));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "dial tcp 127.0.0.1:" + std::to_string(closed) + ": connection refused");
}

// Writing to a reset peer must give EPIPE inside the guard and leave no SIGPIPE behind, while
// the process keeps the default disposition the console relies on.
TEST(SigpipeGuard, SwallowsTheSignalOfAWriteToAClosedPeer) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd mine(pair[0]);
  ::close(pair[1]);
  {
    SigpipeGuard guard;
    errno = 0;
    EXPECT_EQ(::write(mine.get(), "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
  }
  // Checked after the guard's scope, as its destructor is what consumes the signal.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  sigset_t mask;
  // With a null new set this only reads the mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
  struct sigaction current = {};
  sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace nc::platform
