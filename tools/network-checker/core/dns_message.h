// DNS messages as the C library's stub resolver writes and reads them: the query it sends, the
// checks that decide whether a reply belongs to it, and the records the callers take from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace nc::dns {

// Record types and classes of RFC 1035 and the codes of a reply's header.
inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeCname = 5;
inline constexpr std::uint16_t kTypeTxt = 16;
inline constexpr int kNoError = 0;
inline constexpr int kFormErr = 1;
inline constexpr int kServFail = 2;
inline constexpr int kNxDomain = 3;
inline constexpr int kNotImp = 4;
inline constexpr int kRefused = 5;

// The largest DNS message (RFC 1035 over TCP): every buffer that holds a reply is bounded by it.
inline constexpr std::size_t kMaxMessage = 65535;
// The payload size the C library advertises in its EDNS0 OPT record.
inline constexpr std::uint16_t kEdnsPayload = 1200;

using Bytes = std::vector<std::uint8_t>;

struct QueryOptions {
  bool edns0 = false;    // "options edns0": an OPT record in the additional section
  bool trustAd = false;  // "options trust-ad": the AD bit set in the query
};

// A standard recursive query for `name` (a text name, with or without its final dot) and
// `type`, with message id `id`. Fails for a name the wire form cannot carry (a label over 63
// bytes, a name over 255, an empty label).
[[nodiscard]] Expected<Bytes> buildQuery(std::string_view name, std::uint16_t type,
                                         std::uint16_t id, const QueryOptions& options);

// What the send loop decides by: the reply's header.
struct Header {
  std::uint16_t id = 0;
  int rcode = 0;
  bool truncated = false;
  bool authoritative = false;
  bool recursionAvailable = false;
  std::uint16_t questions = 0;
  std::uint16_t answers = 0;
  std::uint16_t additional = 0;
};

// The header of a message of at least 12 bytes.
std::optional<Header> readHeader(std::span<const std::uint8_t> message);

// Whether `reply` answers `query`: the same id, and the same question (name compared without
// regard to case, type and class), as the C library checks before it takes a datagram.
bool answersQuery(std::span<const std::uint8_t> query, std::span<const std::uint8_t> reply);

// The IPv4 addresses of an A reply as dotted-decimal texts in answer order. CNAME records move
// the expected owner name on to their target; an A record is taken only when its owner is the
// name reached so far; a record that cannot be read ends the walk, as the C library's does.
std::vector<std::string> addressRecords(std::span<const std::uint8_t> reply);

// The TXT answers of a reply: the character-strings of each record joined with nothing
// between them, one answer per record, in answer order. Records of other types are skipped.
std::vector<std::string> txtRecords(std::span<const std::uint8_t> reply);

// txtRecords, and whether reading stopped at a record that cannot be read (a character-string
// longer than its record, a record past the reply's end): the answer is then malformed, not
// empty.
struct TxtAnswers {
  std::vector<std::string> records;
  bool malformed = false;
};
TxtAnswers txtAnswers(std::span<const std::uint8_t> reply);

}  // namespace nc::dns
