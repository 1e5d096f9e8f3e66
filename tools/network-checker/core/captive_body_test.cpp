// The captive probes' checks of status, length and content.

#include "core/captive_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nc {
namespace {

// Feeds the chunks in order into a fresh check and returns it by value. An empty list means feed()
// is never called, so the length stays 0 and the head stays empty.
BodyCheck fed(const std::string& expected, const std::vector<std::string>& chunks) {
  BodyCheck check(expected);
  for (const auto& chunk : chunks) check.feed(chunk);
  return check;
}

TEST(StrTruncate, CutsByBytes) {
  EXPECT_EQ(strTruncate("Hello world", 10), "Hello worl");
  EXPECT_EQ(strTruncate("short", 10), "short");
  EXPECT_EQ(strTruncate("", 10), "");
  // The first character takes two bytes, c3 a9, so a cut at 1 leaves its lead byte alone.
  EXPECT_EQ(strTruncate("\xc3\xa9t\xc3\xa9", 1), "\xc3");
}

// With "Success" the tail keeps at most 6 bytes. For "xxSu", "cce", "ssyy" it goes from "xxSu" to
// "xSucce", and the last seam, "xSuccessyy", holds the match. In the far-apart row the twelve x's
// push "Succ" out of the tail, so "ess" completes nothing.
TEST(BodyCheck, ContentFoundWhereverTheChunksSplitIt) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    bool found;
  } cases[] = {
      {"one chunk", {"<html>Success</html>"}, true},
      {"split in two", {"<html>Suc", "cess</html>"}, true},
      {"one byte a chunk", {"S", "u", "c", "c", "e", "s", "s"}, true},
      {"split over three", {"xxSu", "cce", "ssyy"}, true},
      {"at the very end", {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "Success"}, true},
      {"after empty chunks", {"", "Succ", "", "ess"}, true},
      {"case matters", {"SUCCESS"}, false},
      {"one byte short", {"Succes"}, false},
      {"pieces far apart", {"Succ", "xxxxxxxxxxxx", "ess"}, false},
      {"empty body", {}, false},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, since all rows share one expectation.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fed("Success", c.chunks).found(), c.found);
  }
}

TEST(BodyCheck, FailuresJoinInCheckOrder) {
  struct Case {
    const char* what;
    int code;
    long status;
    // Both 0 and -1 appear in the rows, as any value below 1 turns the length check off.
    std::int64_t length;
    // Empty contents count as found from the start, so those rows never get the content message.
    std::string contents;
    std::vector<std::string> chunks;
    std::string want;
  } cases[] = {
      {"all pass", 204, 204, 0, "", {}, ""},
      {"checks turned off", 0, 500, -1, "", {"anything"}, ""},
      {"status", 204, 200, 0, "", {"<html>login</html>"}, "expected code 204, got 200"},
      {"length", 0, 200, 5, "", {"abc", "def"}, "expected response body of length 5, got 6"},
      {"status and content",
       200,
       404,
       -1,
       "Success",
       {"Hello ", "world"},
       "expected code 200, got 404; expected response body to contain 'Success', but it didn't "
       "[[Hello worl...]]"},
      {"all three",
       200,
       302,
       3,
       "Success",
       {"ab"},
       "expected code 200, got 302; expected response body of length 3, got 2; expected response "
       "body to contain 'Success', but it didn't [[ab...]]"},
      {"empty body",
       200,
       200,
       -1,
       "Success",
       {},
       "expected response body to contain 'Success', "
       "but it didn't [[...]]"},
      // The head is cut by bytes across chunks, then escaped.
      {"control bytes escaped",
       200,
       200,
       -1,
       "Success",
       {"\x1b[2J", "a\\b\n\xc3\xa9xyz"},
       "expected response body to contain 'Success', but it didn't "
       "[[\\x1b[2Ja\\\\b\\x0a\\xc3\\xa9...]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole strings are compared, which pins wording, order and separator. In the escaped row, 4
    // bytes of the first chunk and 6 of the second fill the 10-byte head, so "xyz" is dropped.
    EXPECT_EQ(fed(c.contents, c.chunks).failures(c.code, c.status, c.length), c.want);
  }
}

}  // namespace
}  // namespace nc
