// Escaping of outside bytes, bounded names, library error wording.

#include "core/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace nc {
namespace {

// Runs the three escaping functions on literal inputs and compares whole output strings. The two
// table tests pair each input with its wanted text as std::string, so that an entry built with an
// explicit length can carry a NUL byte.
TEST(EscapeOutside, OnlyPrintableAsciiPassesAsIs) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"eur", "eur"},
      {"", ""},
      {"a b~", "a b~"},
      {"line\nbreak", "line\\x0abreak"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x7f\xff\xc3\xa9", "\\x7f\\xff\\xc3\\xa9"},
  };
  for (const auto& c : cases) {
    // The trace shows the escaped form, as the raw input may hold control bytes.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(escapeOutside(c.in), c.want);
  }
}

TEST(EscapeBounded, CutsAtTheLimitAndSaysSoOnlyWhenItCuts) {
  EXPECT_EQ(escapeBounded("CN=api", 6), "CN=api");
  // Six raw bytes stay and the five of ".test" go, so the dots are added.
  EXPECT_EQ(escapeBounded("CN=api.test", 6), "CN=api...");
  // The limit counts raw bytes, before escaping.
  EXPECT_EQ(escapeBounded("\x1b\x1b\x1b", 2), "\\x1b\\x1b...");
  // Size 0 does not exceed limit 0, so no dots appear.
  EXPECT_EQ(escapeBounded("", 0), "");
}

// Trimming comes first and loops, so "..." shrinks to nothing before the first letter is looked
// at.
TEST(LibraryText, ReadsLikeTheReport) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Could not resolve host: www.apple.com\n", "could not resolve host: www.apple.com"},
      {"SSL certificate problem.", "SSL certificate problem"},
      {"Received HTTP/0.9 when not allowed \r\n", "received HTTP/0.9 when not allowed"},
      {"Failed to connect to h\x1b[2J port 80", "failed to connect to h\\x1b[2J port 80"},
      {"...", ""},
      {"", ""},
      // A first word with a capital after its first letter is a name or an acronym.
      {"OpenSSL SSL_read: error, errno 0", "OpenSSL SSL_read: error, errno 0"},
      {"GnuTLS recv error (-9)", "GnuTLS recv error (-9)"},
      {"TLS connect error", "TLS connect error"},
      {"A", "a"},
      {"Failed reading the chunked-encoded stream", "failed reading the chunked-encoded stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(libraryText(c.in), c.want);
  }
}

}  // namespace
}  // namespace nc
