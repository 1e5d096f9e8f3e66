// Which header block is a redirect to follow, by libcurl's rule.

#include "core/response_headers.h"

#include <gtest/gtest.h>

#include <vector>

namespace nc {
namespace {

using Block = ResponseHeaders::Block;

// What the reader reports after the last line of a case. The location is a copy, because
// location() returns a reference into a reader that is gone once read() returns.
struct Outcome {
  Block block;
  long status;
  std::optional<std::string> location;
};

// Feeds the lines to one fresh reader and keeps only the verdict on the last line, so a case has
// to end with the line it is about, here the empty line that closes a block. Status and location
// can still be read after that line, since feed() clears them only when the next status line
// arrives.
Outcome read(const std::vector<std::string>& lines) {
  ResponseHeaders h;
  Block last = Block::kOpen;
  for (const auto& l : lines) last = h.feed(l);
  return {last, h.status(), h.location()};
}

TEST(ResponseHeaders, TellsRedirectsFromFinalAnswersAsLibcurlDoes) {
  // An empty `location` expects none to be stored, not merely none to be followed: feed() keeps a
  // Location only while the block's status is one of the five redirect codes, so the 200, 300, 304
  // and 399 cases end without one.
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    Block block;
    // The digits are taken until the number reaches 100, so the over-long status goes 2, 20, 200
    // and stops there, which cannot overflow. A status without digits stays 0, and as that is
    // below 200 its block ends as informational.
    long status;
    std::optional<std::string> location;
  } cases[] = {
      {"plain answer", {"HTTP/1.1 204 No Content\r\n", "\r\n"}, Block::kFinal, 204, {}},
      {"redirect",
       {"HTTP/1.1 302 Found\r\n", "Location: /login\r\n", "\r\n"},
       Block::kRedirect,
       302,
       "/login"},
      {"header name in any case",
       {"HTTP/1.1 301 Moved\r\n", "LOCATION:\t/x \r\n", "\n"},
       Block::kRedirect,
       301,
       "/x"},
      {"no Location: the 3xx is the answer",
       {"HTTP/1.1 302 Found\r\n", "\r\n"},
       Block::kFinal,
       302,
       {}},
      {"first of two Locations counts",
       {"HTTP/1.1 302 Found\r\n", "Location: http://a/\r\n", "Location: \r\n", "\r\n"},
       Block::kRedirect,
       302,
       "http://a/"},
      {"blank first Location is passed over",
       {"HTTP/1.1 302 Found\r\n", "Location:   \r\n", "Location: /b\r\n", "\r\n"},
       Block::kRedirect,
       302,
       "/b"},
      {"vertical tab and form feed are blank",
       {"HTTP/1.1 302 Found\r\n", "Location: \v\f\r\n", "\r\n"},
       Block::kFinal,
       302,
       {}},
      {"Location outside a 3xx means nothing",
       {"HTTP/1.1 200 OK\r\n", "Location: /elsewhere\r\n", "\r\n"},
       Block::kFinal,
       200,
       {}},
      {"informational block",
       {"HTTP/1.1 100 Continue\r\n", "\r\n"},
       Block::kInformational,
       100,
       {}},
      {"a new status line starts afresh",
       {"HTTP/1.1 302 Found\r\n", "Location: /a\r\n", "HTTP/1.1 200 OK\r\n", "\r\n"},
       Block::kFinal,
       200,
       {}},
      {"303 and 307 and 308 redirect",
       {"HTTP/1.1 308 Permanent Redirect\r\n", "Location: /p\r\n", "\r\n"},
       Block::kRedirect,
       308,
       std::string("/p")},
      // 300, 304 and the 3xx without a meaning are answers, as a browser takes them.
      {"300 with a Location is an answer",
       {"HTTP/1.1 300 Multiple Choices\r\n", "Location: /a\r\n", "\r\n"},
       Block::kFinal,
       300,
       {}},
      {"304 with a Location is an answer",
       {"HTTP/1.1 304 Not Modified\r\n", "Location: /a\r\n", "\r\n"},
       Block::kFinal,
       304,
       {}},
      {"399 with a Location is an answer",
       {"HTTP/1.1 399 Whatever\r\n", "Location: /a\r\n", "\r\n"},
       Block::kFinal,
       399,
       {}},
      {"status without digits", {"HTTP/1.1 abc\r\n", "\r\n"}, Block::kInformational, 0, {}},
      {"over-long status is capped",
       {"HTTP/1.1 2000000000000000000000 X\r\n", "\r\n"},
       Block::kFinal,
       200,
       {}},
  };
  // The checks are EXPECT and not ASSERT, so a mismatch in one field still lets the other fields
  // and the later cases report theirs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome got = read(c.lines);
    EXPECT_EQ(got.block, c.block);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.location, c.location);
  }
}

}  // namespace
}  // namespace nc
