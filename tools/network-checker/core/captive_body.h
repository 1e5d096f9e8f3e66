// The checks of a captive-portal probe's answer. The body is checked as it streams in, so
// memory stays flat however much a portal sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nc {

// The first `l` bytes of `s`, or `s` whole when it is no longer. The cut is by bytes and may
// fall inside a multi-byte character.
std::string_view strTruncate(std::string_view s, std::size_t l);

// Watches a body chunk by chunk: counts its bytes, keeps its first bytes for the report, and
// looks for `expectedContents` anywhere in it, across chunk boundaries as well. The results
// are those of reading the whole body at once.
class BodyCheck {
 public:
  // Bytes of the body kept for the content message.
  static constexpr std::size_t kHeadBytes = 10;

  explicit BodyCheck(std::string expectedContents);

  void feed(std::string_view chunk);

  std::int64_t length() const { return length_; }
  // True when `expectedContents` is empty or has been seen.
  bool found() const { return found_; }
  std::string_view head() const { return head_; }

  // The messages of the checks that fail, in order (status, length, content), joined with
  // "; "; empty when all pass. A code or length below 1 turns that check off.
  std::string failures(int expectedCode, long status, std::int64_t expectedLength) const;

 private:
  std::string expected_;
  std::string head_;
  // The last expected_.size()-1 bytes seen, the most a match can have before a new chunk.
  std::string tail_;
  std::int64_t length_ = 0;
  bool found_;
};

}  // namespace nc
