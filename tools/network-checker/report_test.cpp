// The report printer: both copies of every line, and a failing log file.

#include "report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "testing/report_capture.h"

namespace nc {
namespace {

using testkit::readAll;
using testkit::ReportCapture;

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
