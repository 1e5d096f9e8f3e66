// The stop when the log file's path cannot be computed.

#include "logfile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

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

}  // namespace
}  // namespace nc
