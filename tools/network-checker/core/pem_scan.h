// The PEM blocks of a trust bundle's bytes, found without parsing them: where each block begins
// and ends, which ones are certificates, and the ones cut short or too long to be one. The bytes
// come in pieces as a file is read, so a bundle of any size is scanned in bounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nc {

// A PEM block longer than this is no certificate.
inline constexpr std::size_t kMaxPemBlock = 64 * 1024;

struct PemStep {
  enum Kind {
    kBlock,      // a whole block: `bytes`, from its BEGIN line to the end of its END line
    kMalformed,  // a block cut short (by the next block or the end) or longer than the bound
    kNeedMore,   // more bytes are needed before anything can be said
    kDone,       // no block follows
  } kind;
  // The block's bytes, without the line feed after its END line; valid until the next feed.
  std::string_view bytes = {};
  // Where the block begins, counted from the first byte fed.
  std::uint64_t offset = 0;
  // The label is one of a certificate ("CERTIFICATE", "X509 CERTIFICATE", "TRUSTED
  // CERTIFICATE"); other blocks, keys or CRLs, are for the caller to skip.
  bool certificate = false;
};

// Steps through the blocks of one bundle; the steps are those of the whole bytes however they
// are cut into pieces, as long as no block reaches the bound.
class PemScanner {
 public:
  explicit PemScanner(std::size_t maxBlock = kMaxPemBlock) : maxBlock_(maxBlock) {}

  // The bytes that follow those fed before. What the steps so far have passed is dropped, so
  // the scanner holds no more than the bound's worth of an open block and the new bytes.
  void feed(std::string_view bytes);
  // As feed, the bytes written in place by `fill(char* into, std::size_t room)` (a read from a
  // file, say), which returns how many it wrote, up to `room`; nothing is added when that is
  // zero or negative. Returns what `fill` returned.
  template <class Fill>
  auto feedFrom(std::size_t room, Fill fill) {
    dropPassed();
    const std::size_t had = buf_.size();
    buf_.resize(had + room);
    const auto n = fill(buf_.data() + had, room);
    buf_.resize(had + (n > 0 ? static_cast<std::size_t>(n) : 0));
    return n;
  }
  // No byte follows: a block still open is malformed, and kNeedMore is never the answer again.
  void finish() { atEnd_ = true; }

  // The next step over the bytes fed so far.
  [[nodiscard]] PemStep next();

 private:
  void dropPassed();

  std::size_t maxBlock_;
  std::string buf_;
  std::uint64_t bufAt_ = 0;  // the offset of buf_[0]
  std::size_t pos_ = 0;      // where the next step looks, in buf_
  bool atEnd_ = false;
};

}  // namespace nc
