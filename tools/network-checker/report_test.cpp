// The report printer: both copies of every line, and a failing log file.

#include "report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "platform/fd.h"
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

// The first failed write marks where the file's copy stops being whole (a full device here);
// later lines are still offered, and one that is written again does not move the mark.
TEST_F(ReportCapture, FirstFailedLogWriteMarksWhereTheFilesCopyStopsBeingWhole) {
  p("BEGIN");
  printLine("");
  const int saved = ::dup(log_);
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ::dup2(full, log_);
  p("lost");
  p("lost too");
  ::dup2(saved, log_);
  p("END");
  ::close(full);
  ::close(saved);

  const LogFileCopy& copy = logFileCopy();
  EXPECT_EQ(copy.lines, 5u);
  EXPECT_EQ(copy.wholeLines, 2u);
  EXPECT_TRUE(copy.failed);
  EXPECT_EQ(copy.error, ENOSPC);
  const std::string log = readAll(log_);
  EXPECT_EQ(copy.lastWholeStamp, log.substr(log.find('\n') + 1, 10).substr(4, 5)) << log;
  EXPECT_EQ(log.find("lost"), std::string::npos);
  EXPECT_NE(log.find(" END\n"), std::string::npos);
  EXPECT_NE(readAll(console_).find(" lost too\n"), std::string::npos);

  setLogFile(log_);  // a new file starts a new copy
  EXPECT_FALSE(logFileCopy().failed);
  EXPECT_EQ(logFileCopy().lines, 0u);
}

// A console that stalls, then takes part of a line, then drains: the line it stalled on is
// dropped whole, the line it took part of is finished before the next, and nothing is glued.
TEST(ConsoleLines, EveryLineReachesTheConsoleWholeOrNotAtAll) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  const platform::UniqueFd reader(fds[0]), writer(fds[1]);
  std::size_t filler = 0;
  const std::string block(4096, 'f');
  for (ssize_t n; (n = ::write(writer.get(), block.data(), block.size())) > 0;) {
    filler += static_cast<std::size_t>(n);
  }
  ConsoleLines console(writer.get(), std::chrono::milliseconds(100));
  // Lines longer than a pipe's atomic write, so that the pipe can take part of one.
  const std::string a(20000, 'a'), b(20000, 'b'), c(20000, 'c');

  console.write(a + "\n");  // nothing goes out: stalls, and the line is dropped
  std::string got(8192, '\0');
  ASSERT_EQ(::read(reader.get(), got.data(), got.size()), 8192);
  console.write(b + "\n");  // room for part of it only
  got.clear();
  // Reads until everything the test expects has come, or for a generous while on a busy machine.
  const std::size_t expected = filler - 8192 + b.size() + 1 + c.size() + 1;
  std::thread drain([&] {
    char buf[65536];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < expected && std::chrono::steady_clock::now() < until) {
      const ssize_t n = ::read(reader.get(), buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    // Anything more would be a duplicated or glued fragment.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const ssize_t n = ::read(reader.get(), buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  // Once the console has taken everything, the next line goes out without a wait.
  for (int pending = 1, i = 0; pending > 0 && i < 2000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::ioctl(reader.get(), FIONREAD, &pending) != 0) pending = 0;
  }
  console.write(c + "\n");
  drain.join();
  ASSERT_EQ(got.size() + 8192, filler + b.size() + 1 + c.size() + 1);
  EXPECT_EQ(got.substr(filler - 8192), b + "\n" + c + "\n");
}

}  // namespace
}  // namespace nc
