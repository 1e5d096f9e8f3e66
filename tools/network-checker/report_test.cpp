#include "report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace nc {
namespace {

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Points standard output and the log file at two temporary files for one test.
class ReportCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    char consoleName[] = "/tmp/nc-report-console-XXXXXX";
    char logName[] = "/tmp/nc-report-log-XXXXXX";
    console_ = ::mkstemp(consoleName);
    log_ = ::mkstemp(logName);
    ::unlink(consoleName);
    ::unlink(logName);
    savedStdout_ = ::dup(STDOUT_FILENO);
    ::dup2(console_, STDOUT_FILENO);
    startReport();
    setLogFile(log_);
  }
  void TearDown() override {
    setLogFile(-1);
    ::dup2(savedStdout_, STDOUT_FILENO);
    ::close(savedStdout_);
    ::close(console_);
    ::close(log_);
  }
  int console_ = -1;
  int log_ = -1;
  int savedStdout_ = -1;
};

TEST_F(ReportCapture, ConsoleAndFileGetTheSameStampedLines) {
  p("BEGIN (version {} {})", "1.0.9", "2021-02-25");
  printLine("");
  pe(Error("creating log file", Error("open /x: permission denied")));
  pw(Error("  getting address of network interface eth0", Error("boom")));
  p("  {} : {} [{}/{}]\n", "eth0", "192.0.2.10/24", "192.0.2.10", "ffffff00");

  const std::string console = readAll(console_);
  EXPECT_EQ(console, readAll(log_));
  const std::regex want(
      "    0\\.\\d{3} BEGIN \\(version 1\\.0\\.9 2021-02-25\\)\n"
      "    0\\.\\d{3} \n"
      "    0\\.\\d{3}   error: creating log file: open /x: permission denied\n"
      "    0\\.\\d{3}   warning:   getting address of network interface eth0: boom\n"
      "    0\\.\\d{3}   eth0 : 192\\.0\\.2\\.10/24 \\[192\\.0\\.2\\.10/ffffff00\\]\n"
      "\n");
  EXPECT_TRUE(std::regex_match(console, want)) << console;
}

TEST_F(ReportCapture, FailedLogWritesLeaveTheConsoleAndKeepOfferingLines) {
  const int readOnly = ::open("/dev/null", O_RDONLY);  // every write to it fails
  setLogFile(readOnly);
  p("first");
  p("second");
  setLogFile(log_);
  p("third");
  ::close(readOnly);

  const std::string console = readAll(console_);
  EXPECT_NE(console.find("first\n"), std::string::npos);
  EXPECT_NE(console.find("second\n"), std::string::npos);
  EXPECT_EQ(readAll(log_).substr(10), "third\n");
}

}  // namespace
}  // namespace nc
