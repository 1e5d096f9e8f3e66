// PEM blocks found by their BEGIN and END lines (RFC 7468), in bytes that come in pieces.

#include "core/pem_scan.h"

#include <algorithm>

namespace nc {

void PemScanner::dropPassed() {
  buf_.erase(0, pos_);
  bufAt_ += pos_;
  pos_ = 0;
}

void PemScanner::feed(std::string_view bytes) {
  dropPassed();
  buf_.append(bytes);
}

PemStep PemScanner::next() {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kEnd = "-----END ";
  const std::string_view buf = buf_;
  const std::size_t b = buf.find(kBegin, pos_);
  if (b == std::string_view::npos) {
    // A marker may be cut at the buffer's end: keep its start for the next piece.
    pos_ = buf.size() > kBegin.size() ? std::max(pos_, buf.size() - kBegin.size()) : pos_;
    return {atEnd_ ? PemStep::kDone : PemStep::kNeedMore};
  }
  const std::size_t labelAt = b + kBegin.size();
  const std::size_t labelEnd = buf.find("-----", labelAt);
  const std::size_t next = buf.find(kBegin, labelAt);
  const std::size_t e = buf.find(kEnd, labelAt);
  const bool tooLong = buf.size() - b > maxBlock_;
  if (labelEnd == std::string_view::npos || e == std::string_view::npos ||
      (next != std::string_view::npos && next < e)) {
    // A block cut short: the next block starts before this one ends, or the bytes do.
    if (next != std::string_view::npos && (e == std::string_view::npos || next < e)) {
      pos_ = next;
      return {PemStep::kMalformed};
    }
    if (atEnd_ || tooLong) {
      pos_ = buf.size();
      return {PemStep::kMalformed};
    }
    return {PemStep::kNeedMore};
  }
  std::size_t eol = buf.find('\n', e);
  if (eol == std::string_view::npos) {
    if (!atEnd_ && !tooLong) return {PemStep::kNeedMore};
    eol = buf.size();
  }
  if (eol - b > maxBlock_) {
    pos_ = eol;
    return {PemStep::kMalformed};
  }
  const std::string_view label = buf.substr(labelAt, labelEnd - labelAt);
  pos_ = eol;
  return {PemStep::kBlock, buf.substr(b, eol - b), bufAt_ + b,
          label == "CERTIFICATE" || label == "X509 CERTIFICATE" || label == "TRUSTED CERTIFICATE"};
}

}  // namespace nc
