// The stop when the log file's path cannot be computed, and the closing lines that say what
// became of the file.

#include "logfile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "report.h"

namespace nc {
namespace {

// A run whose working directory has been removed cannot say where its log file goes: it stops
// before printing anything, with the cause on standard error and status 2.
TEST(MustGetLogFileNameDeathTest, RemovedWorkingDirectoryStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  startReport();
  EXPECT_EXIT(
      {
        char dir[] = "/tmp/nc-gone-XXXXXX";
        if (::mkdtemp(dir) == nullptr || ::chdir(dir) != 0 || ::rmdir(dir) != 0) ::_exit(99);
        ::unsetenv("PWD");
        (void)mustGetLogFileName();
        ::_exit(0);
      },
      ::testing::ExitedWithCode(2), "^getwd: no such file or directory\n$");
}

// A log file is announced as written only when every line reached it whole; otherwise the line
// names it, the system's reason and the last line it holds whole, in a form that cannot be
// taken for the announcement.
TEST(ClosingLines, AnnounceTheLogFileOnlyWhenItHoldsTheWholeReport) {
  const auto copy = [](std::size_t lines, std::size_t whole, const char* stamp, int error) {
    LogFileCopy c;
    c.lines = lines;
    c.wholeLines = whole;
    c.lastWholeStamp = stamp;
    c.failed = whole < lines;
    c.error = error;
    return c;
  };
  const LogFileCopy healthy = copy(87, 87, "1:02.345", 0);
  const LogFileCopy full = copy(87, 12, "0.512", ENOSPC);
  const LogFileCopy empty = copy(87, 0, "", ENOSPC);
  const LogFileCopy limit = copy(87, 86, "15.001", EFBIG);
  const LogFileCopy noReason = copy(87, 40, "3.000", 0);
  const std::string name = "lumivane-network-checker-1217-230102Z.log";
  struct Case {
    const LogFileCopy* copy;
    std::string name;
    std::string want;
  };
  const std::vector<Case> cases = {
      {nullptr, name, "\nPress enter to exit\n"},
      {&healthy, name, "\nOutput written to " + name + "\nPress enter to exit\n"},
      {&healthy, "/opt/t\x1b[2J/" + name,
       "\nOutput written to /opt/t\\x1b[2J/" + name + "\nPress enter to exit\n"},
      {&full, name,
       "\nLog file incomplete: " + name +
           ": no space left on device; it holds the report up to line 12 of 87 (stamped "
           "0.512)\nPress enter to exit\n"},
      {&empty, name,
       "\nLog file incomplete: " + name +
           ": no space left on device; it holds none of the report's 87 lines\nPress enter to "
           "exit\n"},
      {&limit, "/opt/nc/" + name,
       "\nLog file incomplete: /opt/nc/" + name +
           ": file too large; it holds the report up to line 86 of 87 (stamped 15.001)\nPress "
           "enter to exit\n"},
      {&noReason, name,
       "\nLog file incomplete: " + name +
           ": the file took no more bytes; it holds the report up to line 40 of 87 (stamped "
           "3.000)\nPress enter to exit\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(closingLines(c.name, c.copy), c.want);
  }
}

}  // namespace
}  // namespace nc
