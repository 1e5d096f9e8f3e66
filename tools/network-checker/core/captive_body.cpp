// The captive probes' checks of an answer, over its body streamed in chunks.

#include "core/captive_body.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/escape.h"

namespace nc {

std::string_view strTruncate(std::string_view s, std::size_t l) { return s.substr(0, l); }

BodyCheck::BodyCheck(std::string expectedContents)
    : expected_(std::move(expectedContents)), found_(expected_.empty()) {}

void BodyCheck::feed(std::string_view chunk) {
  length_ += static_cast<std::int64_t>(chunk.size());
  if (head_.size() < kHeadBytes) head_ += strTruncate(chunk, kHeadBytes - head_.size());
  if (found_) return;

  // A match that straddles the boundary starts in tail_ and ends within the chunk's first
  // expected_.size()-1 bytes; a match inside the chunk is found in the chunk itself.
  const std::size_t keep = expected_.size() - 1;
  std::string seam = tail_;
  seam += strTruncate(chunk, keep);
  if (seam.find(expected_) != std::string::npos || chunk.find(expected_) != std::string::npos) {
    found_ = true;
    tail_.clear();
    return;
  }
  if (chunk.size() >= keep) {
    tail_.assign(chunk.substr(chunk.size() - keep));
  } else {
    tail_ += chunk;
    tail_.erase(0, tail_.size() - std::min(tail_.size(), keep));
  }
}

std::string BodyCheck::failures(int expectedCode, long status, std::int64_t expectedLength) const {
  std::string out;
  const auto add = [&out](const std::string& message) {
    if (!out.empty()) out += "; ";
    out += message;
  };
  if (expectedCode >= 1 && status != expectedCode) {
    add(fmt::format("expected code {}, got {}", expectedCode, status));
  }
  if (expectedLength >= 1 && length_ != expectedLength) {
    add(fmt::format("expected response body of length {}, got {}", expectedLength, length_));
  }
  if (!found_) {
    // The head is the portal's bytes: escaped so that it cannot break the report's line.
    add(fmt::format("expected response body to contain '{}', but it didn't [[{}...]]", expected_,
                    escapeOutside(head_)));
  }
  return out;
}

}  // namespace nc
