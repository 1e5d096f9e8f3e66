// Loopback ports for tests.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/fd.h"

namespace nc::testkit {

// A port on 127.0.0.1 where nothing listens.
inline int closedPort() {
  platform::UniqueFd s(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);  // released on return: connects to it are refused
}

// A listening TCP socket on 127.0.0.1 at a port the system picks, stored in `port`; a failure
// fails the test.
inline platform::UniqueFd listenOnLoopback(int& port) {
  platform::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.get(), 16) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1";
  }
  port = ntohs(addr.sin_port);
  return s;
}

// A pipe a server thread waits on beside its sockets: raise() closes the writing end, which
// wakes every wait on fd() at once.
class StopSignal {
 public:
  StopSignal() {
    int fds[2];
    if (::pipe(fds) != 0) ADD_FAILURE() << "pipe";
    read_.reset(fds[0]);
    write_.reset(fds[1]);
  }
  int fd() const { return read_.get(); }
  void raise() { write_.reset(); }

 private:
  platform::UniqueFd read_, write_;
};

}  // namespace nc::testkit
