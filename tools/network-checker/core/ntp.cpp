// NTP packets, the reply checks and the validation rules.

#include "core/ntp.h"

#include <fmt/format.h>

namespace nc::ntp {
namespace {

// Seconds from 1900-01-01 (the NTP epoch) to 1970-01-01 (the Unix epoch).
constexpr std::uint64_t kUnixEpochInNtp = 2'208'988'800;

// A reference time further behind the server time than this (2^17 s, about 36.4 hours) means
// the server has not been synchronised for too long.
constexpr std::uint64_t kMaxReferenceAgeSeconds = std::uint64_t{1} << 17;
// The greatest root distance, half the root delay plus the root dispersion, in seconds.
constexpr std::uint64_t kMaxRootDistanceSeconds = 16;

void put32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

void put64(std::uint8_t* out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v >> 32));
  put32(out + 4, static_cast<std::uint32_t>(v));
}

std::uint32_t get32(const std::uint8_t* in) {
  return std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 |
         std::uint32_t{in[3]};
}

std::uint64_t get64(const std::uint8_t* in) {
  return std::uint64_t{get32(in)} << 32 | get32(in + 4);
}

}  // namespace

PacketBytes encode(const Packet& packet) {
  PacketBytes out{};
  out[0] = static_cast<std::uint8_t>((packet.leap & 0x3) << 6 | (packet.version & 0x7) << 3 |
                                     (packet.mode & 0x7));
  out[1] = packet.stratum;
  out[2] = static_cast<std::uint8_t>(packet.poll);
  out[3] = static_cast<std::uint8_t>(packet.precision);
  put32(&out[4], packet.rootDelay);
  put32(&out[8], packet.rootDispersion);
  for (std::size_t i = 0; i < 4; ++i) out[12 + i] = packet.referenceId[i];
  put64(&out[16], packet.referenceTime);
  put64(&out[24], packet.originTime);
  put64(&out[32], packet.receiveTime);
  put64(&out[40], packet.transmitTime);
  return out;
}

PacketBytes encodeRequest(std::uint64_t transmitTime) {
  Packet request;
  request.leap = 3;
  request.version = 4;
  request.mode = kModeClient;
  request.transmitTime = transmitTime;
  return encode(request);
}

Expected<Packet> decodeReply(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kPacketSize) {
    return fail(fmt::format("short response: got {} bytes, want {}", datagram.size(), kPacketSize));
  }
  const std::uint8_t* in = datagram.data();
  Packet packet;
  packet.leap = static_cast<std::uint8_t>(in[0] >> 6);
  packet.version = static_cast<std::uint8_t>((in[0] >> 3) & 0x7);
  packet.mode = static_cast<std::uint8_t>(in[0] & 0x7);
  packet.stratum = in[1];
  packet.poll = static_cast<std::int8_t>(in[2]);
  packet.precision = static_cast<std::int8_t>(in[3]);
  packet.rootDelay = get32(in + 4);
  packet.rootDispersion = get32(in + 8);
  for (std::size_t i = 0; i < 4; ++i) packet.referenceId[i] = in[12 + i];
  packet.referenceTime = get64(in + 16);
  packet.originTime = get64(in + 24);
  packet.receiveTime = get64(in + 32);
  packet.transmitTime = get64(in + 40);
  return packet;
}

std::uint64_t timestampFromWall(const std::timespec& wall) {
  const auto seconds = static_cast<std::uint64_t>(wall.tv_sec) + kUnixEpochInNtp;
  const auto fraction = (static_cast<std::uint64_t>(wall.tv_nsec) << 32) / 1'000'000'000;
  return seconds << 32 | fraction;
}

std::string kissCode(const std::array<std::uint8_t, 4>& referenceId) {
  std::string code;
  for (const std::uint8_t b : referenceId) {
    if (b < 0x20 || b > 0x7e) return {};
    code += static_cast<char>(b);
  }
  return code;
}

Status checkReply(const Packet& reply, std::uint64_t sentTransmitTime, std::int64_t elapsedNs) {
  if (elapsedNs < 0) return fail("client clock ticked backwards");
  if (reply.mode != kModeServer) return fail("invalid mode in response");
  if (reply.transmitTime == 0) return fail("invalid transmit time in response");
  // The origin timestamp must echo our random transmit timestamp (RFC 5905, 8: bogus packet),
  // which is what ties this reply to our request.
  if (reply.originTime != sentTransmitTime) return fail("server response mismatch");
  if (reply.receiveTime > reply.transmitTime) return fail("server clock ticked backwards");
  return {};
}

Status validate(const Packet& reply) {
  if (reply.stratum == 0) {
    return fail(fmt::format("kiss of death received: {}", kissCode(reply.referenceId)));
  }
  if (reply.stratum >= 16) return fail("invalid stratum in response");
  if (reply.leap == 3) return fail("invalid leap second");

  // The stamps are unsigned 64-bit fixed point: subtract only the smaller from the larger, so
  // the age is exact and never wraps. A reference time after the server time is judged last.
  const bool serverBeforeReference = reply.transmitTime < reply.referenceTime;
  if (!serverBeforeReference && reply.transmitTime - reply.referenceTime > kMaxReferenceAgeSeconds
                                                                               << 32) {
    return fail("server clock not fresh");
  }

  // delay / 2 + dispersion > 16 s, doubled so that no fraction is lost to the halving; both are
  // short format (16.16), so the sum fits easily in 64 bits.
  const std::uint64_t doubledDistance =
      std::uint64_t{reply.rootDelay} + 2 * std::uint64_t{reply.rootDispersion};
  if (doubledDistance > (2 * kMaxRootDistanceSeconds) << 16) return fail("invalid dispersion");

  if (serverBeforeReference) return fail("invalid time reported");
  return {};
}

}  // namespace nc::ntp
