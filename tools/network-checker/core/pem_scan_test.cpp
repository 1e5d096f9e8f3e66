// PEM blocks of a bundle: labels, blocks cut short or too long, and bytes that come in pieces.

#include "core/pem_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace nc {
namespace {

// Every step until the scanner is done, one line each: "cert@OFFSET BYTES", "other@OFFSET
// BYTES", "malformed". The bytes are fed `piece` at a time (0: all at once), then finished.
std::vector<std::string> scan(std::string_view text, std::size_t piece = 0,
                              std::size_t maxBlock = kMaxPemBlock) {
  PemScanner scanner(maxBlock);
  std::vector<std::string> out;
  std::size_t fed = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    const PemStep step = scanner.next();
    switch (step.kind) {
      case PemStep::kBlock:
        out.push_back((step.certificate ? "cert@" : "other@") + std::to_string(step.offset) + " " +
                      std::string(step.bytes));
        continue;
      case PemStep::kMalformed:
        out.emplace_back("malformed");
        continue;
      case PemStep::kNeedMore: {
        if (fed == text.size()) {
          scanner.finish();
          continue;
        }
        const std::size_t n = piece == 0 ? text.size() : std::min(piece, text.size() - fed);
        scanner.feed(text.substr(fed, n));
        fed += n;
        continue;
      }
      case PemStep::kDone:
        return out;
    }
  }
  ADD_FAILURE() << "the scanner never said it was done";
  return out;
}

std::string block(const std::string& label, const std::string& body = "MIIBexample") {
  return "-----BEGIN " + label + "-----\n" + body + "\n-----END " + label + "-----";
}

TEST(PemScanner, FindsEachBlockWithItsOffsetAndWhetherItIsACertificate) {
  const std::string cert = block("CERTIFICATE");
  const std::string key = block("PRIVATE KEY");
  const std::string trusted = block("TRUSTED CERTIFICATE");
  const std::string x509 = block("X509 CERTIFICATE");
  const std::string crl = block("X509 CRL");
  const std::string text = "# a comment\n" + cert + "\n" + key + "\r\n\n" + trusted + "\n" + x509 +
                           "\ntext between\n" + crl + "\n";
  const std::size_t keyAt = 12 + cert.size() + 1;
  const std::size_t trustedAt = keyAt + key.size() + 3;
  const std::size_t x509At = trustedAt + trusted.size() + 1;
  const std::size_t crlAt = x509At + x509.size() + 14;
  // A carriage return before the line feed stays in the block: the PEM reader takes it.
  EXPECT_EQ(scan(text), (std::vector<std::string>{
                            "cert@12 " + cert,
                            "other@" + std::to_string(keyAt) + " " + key + "\r",
                            "cert@" + std::to_string(trustedAt) + " " + trusted,
                            "cert@" + std::to_string(x509At) + " " + x509,
                            "other@" + std::to_string(crlAt) + " " + crl,
                        }));
  EXPECT_EQ(scan(""), std::vector<std::string>{});
  EXPECT_EQ(scan("no block at all\n"), std::vector<std::string>{});
}

TEST(PemScanner, BlocksCutShortOrTooLongAreMalformedAndTheNextIsStillFound) {
  const std::string cert = block("CERTIFICATE");
  const std::string tooLong = block("CERTIFICATE", std::string(100, 'A'));
  struct Case {
    const char* what;
    std::string text;
    std::size_t maxBlock;
    std::vector<std::string> want;
  } cases[] = {
      {"the next block begins before this one ends",
       "-----BEGIN CERTIFICATE-----\nMIIB\n" + cert + "\n",
       kMaxPemBlock,
       {"malformed", "cert@33 " + cert}},
      {"the bytes end inside a block",
       cert + "\n-----BEGIN CERTIFICATE-----\nMIIB",
       kMaxPemBlock,
       {"cert@0 " + cert, "malformed"}},
      {"the bytes end inside the BEGIN line",
       cert + "\n-----BEGIN CERTIFI",
       kMaxPemBlock,
       {"cert@0 " + cert, "malformed"}},
      {"an END line without a line feed ends at the last byte",
       cert,
       kMaxPemBlock,
       {"cert@0 " + cert}},
      {"a block longer than the bound",
       tooLong + "\n" + cert,
       cert.size(),
       {"malformed", "cert@" + std::to_string(tooLong.size() + 1) + " " + cert}},
      {"a block exactly as long as the bound", cert + "\n", cert.size(), {"cert@0 " + cert}},
      {"an END line without its BEGIN",
       "-----END CERTIFICATE-----\n" + cert,
       kMaxPemBlock,
       {"cert@26 " + cert}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scan(c.text, 0, c.maxBlock), c.want);
    // Fed a byte at a time the answer is the same: a marker cut between pieces is kept.
    EXPECT_EQ(scan(c.text, 1, c.maxBlock), c.want);
  }
}

TEST(PemScanner, PiecesOfAnySizeGiveTheStepsOfTheWholeBytes) {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text += block(i % 3 == 0 ? "CERTIFICATE" : "PUBLIC KEY", std::string(50 + i, 'B')) + "\n";
    if (i % 7 == 0) text += "-----BEGIN CERTIFICATE-----\ncut short\n";
  }
  const auto whole = scan(text);
  ASSERT_EQ(whole.size(), 46u);
  for (const std::size_t piece : {1, 2, 7, 10, 11, 12, 64, 1000}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(scan(text, piece), whole);
  }
}

TEST(PemScanner, AsksForMoreUntilFinishedAndHoldsOnlyWhatItHasNotPassed) {
  PemScanner scanner;
  EXPECT_EQ(scanner.next().kind, PemStep::kNeedMore);
  scanner.feed("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-");
  EXPECT_EQ(scanner.next().kind, PemStep::kNeedMore);
  scanner.feed("----\nrest");
  const PemStep first = scanner.next();
  ASSERT_EQ(first.kind, PemStep::kBlock);
  EXPECT_EQ(first.offset, 0u);
  EXPECT_EQ(first.bytes, "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----");
  EXPECT_EQ(scanner.next().kind, PemStep::kNeedMore);
  // Offsets stay counted from the first byte fed after the passed bytes are dropped.
  scanner.feed("\n-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----\n");
  const PemStep second = scanner.next();
  ASSERT_EQ(second.kind, PemStep::kBlock);
  EXPECT_EQ(second.offset, 64u);  // 58 bytes of the first block, "\nrest\n"
  EXPECT_EQ(second.bytes, "-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----");
  EXPECT_EQ(scanner.next().kind, PemStep::kNeedMore);
  scanner.finish();
  EXPECT_EQ(scanner.next().kind, PemStep::kDone);
  EXPECT_EQ(scanner.next().kind, PemStep::kDone);
}

// Bytes read in place, as from a file: only as many as the read says it wrote are taken, and a
// failed read adds nothing.
TEST(PemScanner, BytesReadInPlaceAreTakenAsFarAsTheReadWrote) {
  const std::string text = "x\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  PemScanner scanner;
  std::size_t at = 0;
  const auto readSome = [&](char* into, std::size_t room) -> long {
    const std::size_t n = std::min<std::size_t>({room, 5, text.size() - at});
    text.copy(into, n, at);
    at += n;
    std::fill(into + n, into + room, '-');  // what was not written must not count
    return static_cast<long>(n);
  };
  EXPECT_EQ(scanner.feedFrom(16,
                             [](char* into, std::size_t room) -> long {
                               std::fill(into, into + room, '-');
                               return -1;
                             }),
            -1);
  std::vector<PemStep::Kind> kinds;
  for (;;) {
    const PemStep step = scanner.next();
    kinds.push_back(step.kind);
    if (step.kind == PemStep::kDone) break;
    if (step.kind == PemStep::kBlock) {
      EXPECT_EQ(step.offset, 2u);
      EXPECT_EQ(step.bytes, text.substr(2, text.size() - 3));
    }
    if (step.kind == PemStep::kNeedMore && scanner.feedFrom(64, readSome) == 0) scanner.finish();
  }
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), PemStep::kBlock), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), PemStep::kMalformed), 0);
}

}  // namespace
}  // namespace nc
