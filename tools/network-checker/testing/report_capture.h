// What the report printed, for tests of the sections and of the report itself.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <exception>
#include <regex>
#include <string>
#include <vector>

#include "report.h"

namespace nc::testkit {

using Lines = std::vector<std::string>;

// The report line `line` without its stamp ("    4.005 ", " 3:04.005 ", " 2:03:04.005 ",
// "1d 02:03:04.005 "); a line that does not begin with one, such as GoogleTest's own failure
// text, as it is.
inline std::string withoutStamp(const std::string& line) {
  static const std::regex stamp(R"(^ *(\d+d )?(\d+:)*\d+\.\d{3} )");
  std::smatch m;
  if (!std::regex_search(line, m, stamp)) return line;
  return m.suffix().str();
}

// The lines `run` prints on standard output, each stamped one without its stamp.
template <class F>
Lines printedLines(F run) {
  startReport();
  ::testing::internal::CaptureStdout();
  // An exception from the code under test (a fake asked for something no case set up) must
  // not leave standard output captured: GoogleTest's own report of the failure would vanish.
  try {
    run();
  } catch (const std::exception& e) {
    const std::string partial = ::testing::internal::GetCapturedStdout();
    ADD_FAILURE() << "the code under test threw: " << e.what() << "\nprinted until then:\n"
                  << partial;
    return {};
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  Lines lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = out.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string line = out.substr(begin, end - begin);
    lines.push_back(withoutStamp(line));
  }
  return lines;
}

// Everything written to `fd`, from its start.
inline std::string readAll(int fd) {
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

}  // namespace nc::testkit
