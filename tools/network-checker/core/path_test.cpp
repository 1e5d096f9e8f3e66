// Lexical path cleaning and the choice of the log file's name.

#include "core/path.h"

#include <gtest/gtest.h>

#include <string>

namespace nc {
namespace {

TEST(CleanPath, Lexical) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"/a//b/", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"a/../..", ".."},
      {"../../x", "../../x"},
      {"./", "."},
      {"a/b/c/../../d", "a/d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanPath(c.in), c.want);
  }
}

TEST(LogBaseName, UtcStampWithoutYear) {
  std::tm t{};
  t.tm_year = 121;
  t.tm_mon = 1;  // February
  t.tm_mday = 25;
  t.tm_hour = 14;
  t.tm_min = 30;
  t.tm_sec = 5;
  EXPECT_EQ(logBaseName(t), "lumivane-network-checker-0225-143005Z.log");
}

// `ex` is what /proc/self/exe gives (links already resolved); `wd` the chosen working directory.
TEST(ChooseLogFileName, PathRule) {
  const std::string base = "lumivane-network-checker-0225-143005Z.log";
  struct Case {
    const char* what;
    std::string ex, wd, want;
  } cases[] = {
      {"started from the executable's directory", "/opt/nc/bin/network-checker", "/opt/nc/bin",
       base},
      {"started elsewhere", "/opt/nc/bin/network-checker", "/home/u", "/opt/nc/bin/" + base},
      {"directory reached through a link, PWD is the link", "/opt/nc/bin/network-checker",
       "/home/u/link-to-bin", "/opt/nc/bin/" + base},
      {"executable at the root", "/network-checker", "/tmp", "/" + base},
      {"executable at the root, started there", "/network-checker", "/", base},
      {"executable reached through a link in another directory (ex is the target)",
       "/srv/real/network-checker", "/usr/local/bin", "/srv/real/" + base},
      {"unclean working directory is cleaned first", "/opt/nc/bin/network-checker",
       cleanPath("/opt/nc//bin/./"), base},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chooseLogFileName(dirPath(c.ex), cleanPath(c.wd), base), c.want);
  }
}

}  // namespace
}  // namespace nc
