// The PEM scanner of trust bundles. Differential: bytes fed in pieces of any sizes give the
// steps of the same bytes fed whole, when no block can reach the bound. And under a small bound,
// fed in pieces: the scan ends, never asks for more once finished, and every block it gives is
// the input's bytes at its offset, in order and without overlap, from a BEGIN line to the end
// of the first END line after it with no other BEGIN between, within the bound, called a
// certificate exactly when its label is one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/pem_scan.h"
#include "fuzz_checks.h"

namespace {

using fuzzcheck::check;

struct Step {
  nc::PemStep::Kind kind;
  std::uint64_t offset;
  std::string bytes;
  bool certificate;
  bool operator==(const Step&) const = default;
};

bool certificateLabel(std::string_view label) {
  return label == "CERTIFICATE" || label == "X509 CERTIFICATE" || label == "TRUSTED CERTIFICATE";
}

// Every step of scanning `text` fed in pieces of the sizes `pieces` gives in turn, checked
// against the rules above as they come.
std::vector<Step> scan(std::string_view text, const std::vector<std::size_t>& pieces,
                       std::size_t maxBlock) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kEnd = "-----END ";
  nc::PemScanner scanner(maxBlock);
  std::vector<Step> out;
  std::size_t fed = 0;
  std::size_t nextPiece = 0;
  bool finished = false;
  std::uint64_t passed = 0;  // the end of the last block
  // Each step but a request for more passes at least one byte.
  for (std::size_t budget = 2 * text.size() + pieces.size() + 4;; --budget) {
    check(budget > 0);
    const nc::PemStep step = scanner.next();
    if (step.kind == nc::PemStep::kDone) {
      check(finished);
      return out;
    }
    if (step.kind == nc::PemStep::kNeedMore) {
      check(!finished);
      if (fed == text.size()) {
        scanner.finish();
        finished = true;
        continue;
      }
      const std::size_t n = std::min(pieces[nextPiece++ % pieces.size()], text.size() - fed);
      if (nextPiece % 2 == 0) {
        scanner.feed(text.substr(fed, n));
      } else {
        // Read in place, into more room than the read fills.
        const auto wrote = scanner.feedFrom(n + 3, [&](char* into, std::size_t room) {
          check(room == n + 3);
          return static_cast<long>(text.copy(into, n, fed));
        });
        check(wrote == static_cast<long>(n));
      }
      fed += n;
      budget += 2;  // a piece is no step
      continue;
    }
    if (step.kind == nc::PemStep::kBlock) {
      const std::string_view b = step.bytes;
      check(step.offset >= passed && step.offset + b.size() <= fed);
      check(text.substr(step.offset, b.size()) == b);
      check(b.size() <= maxBlock);
      check(b.starts_with(kBegin));
      const std::size_t labelEnd = b.find("-----", kBegin.size());
      const std::size_t end = b.find(kEnd, kBegin.size());
      check(labelEnd != std::string_view::npos && end != std::string_view::npos);
      check(b.find(kBegin, kBegin.size()) == std::string_view::npos ||
            b.find(kBegin, kBegin.size()) > end);
      check(b.find('\n', end) == std::string_view::npos);
      // The END line runs to a line feed, or to the last byte.
      const std::size_t after = step.offset + b.size();
      check(after == text.size() || text[after] == '\n');
      check(step.certificate ==
            certificateLabel(b.substr(kBegin.size(), labelEnd - kBegin.size())));
      passed = after;
    }
    out.push_back({step.kind, step.offset, std::string(step.bytes), step.certificate});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::size_t> pieces(in.ConsumeIntegralInRange<std::size_t>(1, 4));
  for (auto& p : pieces) p = in.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::size_t smallBound = in.ConsumeIntegralInRange<std::size_t>(11, 300);
  const std::string text = in.ConsumeRemainingBytesAsString();

  const std::size_t noBound = text.size() + 1;
  const auto whole = scan(text, {text.size() + 1}, noBound);
  check(scan(text, pieces, noBound) == whole);
  (void)scan(text, pieces, smallBound);
  (void)scan(text, {text.size() + 1}, smallBound);
  return 0;
}
