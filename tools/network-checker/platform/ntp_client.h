// One NTP client exchange over UDP with an already resolved server address.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ntp.h"
#include "errors/error.h"

namespace nc::platform {

inline constexpr std::uint16_t kNtpPort = 123;

// A numeric IPv4 or IPv6 socket address.
class UdpAddress {
 public:
  // `host` is a dotted IPv4 address, or an IPv6 address literal when it holds a colon.
  static Expected<UdpAddress> numeric(std::string_view host, std::uint16_t port);

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t length() const { return length_; }
  int family() const { return storage_.ss_family; }
  // "192.0.2.1:123" or "[2001:db8::1]:123".
  std::string text() const;

 private:
  sockaddr_storage storage_{};
  socklen_t length_ = 0;
};

// Sends one client request to `server` from a connected UDP socket and reads one reply, all
// within `timeout` of opening the socket. A reply is returned only once it has passed the reply
// checks of core/ntp.h; socket failures are worded "read udp LOCAL->REMOTE: CAUSE" (or
// "write udp ...", "dial udp ..."), the time-out's cause being "i/o timeout".
[[nodiscard]] Expected<ntp::Packet> queryNtp(const UdpAddress& server,
                                             std::chrono::milliseconds timeout);

}  // namespace nc::platform
