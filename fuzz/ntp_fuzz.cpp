// An NTP reply's bytes through decoding and both check tables. The datagram is handed over at
// its exact length, so a read past its end trips AddressSanitizer. Bytes 48..63, when present,
// choose the request's transmit stamp and the elapsed time; the decoding must ignore them.
//
// Checked: a datagram under 48 bytes is refused; a longer one decodes as its first 48 bytes
// and encodes back to them; each check gives success or the first failing rule's fixed text,
// computed here from the decoded fields; a kiss text only for stratum 0.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/ntp.h"
#include "fuzz_checks.h"

namespace {

using fuzzcheck::check;

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::string replyRule(const nc::ntp::Packet& r, std::uint64_t sent, std::int64_t elapsedNs) {
  if (elapsedNs < 0) return "client clock ticked backwards";
  if (r.mode != 4) return "invalid mode in response";
  if (r.transmitTime == 0) return "invalid transmit time in response";
  if (r.originTime != sent) return "server response mismatch";
  if (r.receiveTime > r.transmitTime) return "server clock ticked backwards";
  return "";
}

std::string validateRule(const nc::ntp::Packet& r) {
  if (r.stratum == 0) {
    std::string code;
    for (const std::uint8_t b : r.referenceId) code += static_cast<char>(b);
    const bool printable = std::all_of(r.referenceId.begin(), r.referenceId.end(),
                                       [](std::uint8_t b) { return b >= 0x20 && b <= 0x7e; });
    return "kiss of death received: " + (printable ? code : std::string());
  }
  if (r.stratum >= 16) return "invalid stratum in response";
  if (r.leap == 3) return "invalid leap second";
  // Exact arithmetic in 128 bits: stamps are 32.32 fixed point, delay and dispersion 16.16.
  const __int128 age = static_cast<__int128>(r.transmitTime) - r.referenceTime;
  if (age > (static_cast<__int128>(131072) << 32)) return "server clock not fresh";
  // delay / 2 + dispersion > 16 s, in units of 2^-17 s.
  const __int128 distance =
      static_cast<__int128>(r.rootDelay) + 2 * static_cast<__int128>(r.rootDispersion);
  if (distance > (static_cast<__int128>(32) << 16)) return "invalid dispersion";
  if (age < 0) return "invalid time reported";
  return "";
}

std::string textOf(const nc::Status& s) { return s ? std::string() : s.error().text(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes on the heap, so that ASan sees the datagram's true end.
  const std::vector<std::uint8_t> datagram(data, data + size);
  const auto decoded = nc::ntp::decodeReply(std::span<const std::uint8_t>(datagram));
  if (size < nc::ntp::kPacketSize) {
    check(!decoded.has_value());
    return 0;
  }
  check(decoded.has_value());
  const nc::ntp::Packet& reply = *decoded;

  const nc::ntp::PacketBytes back = nc::ntp::encode(reply);
  check(std::equal(back.begin(), back.end(), datagram.begin()));
  check(reply.leap == datagram[0] >> 6 && reply.mode == (datagram[0] & 7) &&
        reply.stratum == datagram[1]);

  // Only the first 48 bytes count.
  const auto head = nc::ntp::decodeReply(std::span(datagram).first(nc::ntp::kPacketSize));
  check(head.has_value() && nc::ntp::encode(*head) == back);

  // The request stamp: the reply's own origin stamp unless bytes 48..55 give another, so that
  // the later rules of the table are reached.
  std::uint64_t sent = reply.originTime;
  std::int64_t elapsedNs = 1'000'000;
  if (size >= 56 && (datagram[48] & 1)) sent = load64(&datagram[48]);
  if (size >= 64) elapsedNs = static_cast<std::int64_t>(load64(&datagram[56]));

  const std::string replyText = textOf(nc::ntp::checkReply(reply, sent, elapsedNs));
  check(replyText == replyRule(reply, sent, elapsedNs));

  const std::string validText = textOf(nc::ntp::validate(reply));
  check(validText == validateRule(reply));
  check(validText.starts_with("kiss of death received: ") == (reply.stratum == 0));

  const std::string kiss = nc::ntp::kissCode(reply.referenceId);
  check(kiss.empty() || kiss.size() == 4);
  for (const char c : kiss) check(c >= 0x20 && c <= 0x7e);
  return 0;
}
