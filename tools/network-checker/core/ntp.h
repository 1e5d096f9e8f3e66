// NTP (RFC 5905) packets and the judgement of a server's reply, over bytes and values only.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>

#include "errors/error.h"

namespace nc::ntp {

// The packet header without extensions or MAC (RFC 5905, 7.3).
inline constexpr std::size_t kPacketSize = 48;
using PacketBytes = std::array<std::uint8_t, kPacketSize>;

inline constexpr std::uint8_t kModeClient = 3;
inline constexpr std::uint8_t kModeServer = 4;

// A decoded header. Timestamps are 64-bit fixed point, seconds since 1900 in the high half;
// root delay and dispersion are in the 32-bit short format, seconds in the high half.
struct Packet {
  std::uint8_t leap = 0;  // top two bits of the first byte
  std::uint8_t version = 0;
  std::uint8_t mode = 0;
  std::uint8_t stratum = 0;
  std::int8_t poll = 0;
  std::int8_t precision = 0;
  std::uint32_t rootDelay = 0;
  std::uint32_t rootDispersion = 0;
  std::array<std::uint8_t, 4> referenceId{};  // in the order received
  std::uint64_t referenceTime = 0;
  std::uint64_t originTime = 0;
  std::uint64_t receiveTime = 0;
  std::uint64_t transmitTime = 0;
};

PacketBytes encode(const Packet& packet);

// The client request: leap 3 (unsynchronised), version 4, mode 3, so the first byte is 0xE3;
// every field zero except the transmit timestamp.
PacketBytes encodeRequest(std::uint64_t transmitTime);

// Reads a reply datagram. Only its first 48 bytes count; a shorter one is refused rather than
// read past its end.
[[nodiscard]] Expected<Packet> decodeReply(std::span<const std::uint8_t> datagram);

// A wall-clock reading as an NTP timestamp (valid until the era rolls over in 2036).
std::uint64_t timestampFromWall(const std::timespec& wall);

// The reference identifier as a kiss code: the four bytes as text when all are printable
// ASCII, otherwise empty.
std::string kissCode(const std::array<std::uint8_t, 4>& referenceId);

// Whether `reply` answers the request sent with `sentTransmitTime`, `elapsedNs` after sending
// by the monotonic clock. The first failed check gives the error.
[[nodiscard]] Status checkReply(const Packet& reply, std::uint64_t sentTransmitTime,
                                std::int64_t elapsedNs);

// Whether an accepted reply is fit for setting a clock. The first failed rule gives the error.
[[nodiscard]] Status validate(const Packet& reply);

}  // namespace nc::ntp
