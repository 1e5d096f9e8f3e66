// The log file open, the console writes and the wait at the end.

#include "platform/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

namespace nc::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a non-blocking read of `fd` gets now: the bytes waiting, "" when there are none.
std::string pending(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string readFile(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// Bytes written into a non-blocking pipe until it takes no more.
size_t fill(int fd) {
  const std::string chunk(4096, 'f');
  size_t total = 0;
  for (ssize_t n; (n = ::write(fd, chunk.data(), chunk.size())) > 0;)
    total += static_cast<size_t>(n);
  return total;
}

// A directory of the test's own whose name holds control bytes, as a user's directory may: the
// log file's name inside it is what another user could plant things at.
class LogFileOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    char base[] = "/tmp/nc-logopen-XXXXXX";
    ASSERT_NE(::mkdtemp(base), nullptr);
    base_ = base;
    dir_ = base_ + "/x\x1b]0;owned\a";
    ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
    path_ = dir_ + "/lumivane-network-checker-0225-143005Z.log";
    // The same path as an error names it.
    shownPath_ = base_ + "/x\\x1b]0;owned\\x07/lumivane-network-checker-0225-143005Z.log";
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
    ::rmdir(base_.c_str());
  }

  // Opens the log file, expecting a refusal with `reason` that comes at once.
  void expectRefused(const std::string& reason) {
    const auto start = Clock::now();
    ::alarm(5);  // an open that waits on what is planted ends the test instead of hanging it
    const auto fd = openLogFile(path_);
    ::alarm(0);
    EXPECT_LT(Clock::now() - start, 1s);
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error().text(), "open " + shownPath_ + ": " + reason);
    // The reason is kept as the cause, not folded into the context's words.
    EXPECT_EQ(fd.error().message(), "open " + shownPath_);
    ASSERT_NE(fd.error().cause(), nullptr);
    EXPECT_EQ(fd.error().cause()->text(), reason);
  }

  std::string base_, dir_, path_, shownPath_;
};

TEST_F(LogFileOpen, FifoWithoutReaderFailsAtOnce) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0666), 0);
  expectRefused("no such device or address");
}

TEST_F(LogFileOpen, FifoWithReaderIsNotARegularFile) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0666), 0);
  const UniqueFd reader(::open(path_.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(reader);
  expectRefused("not a regular file");
  EXPECT_EQ(pending(reader.get()), "");
}

// Without O_NONBLOCK the open would wait out the kernel's lease-break time (45 s by default).
TEST_F(LogFileOpen, FileHoldingALeaseFailsAtOnce) {
  ASSERT_EQ(::close(::open(path_.c_str(), O_WRONLY | O_CREAT, 0664)), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open(path_.c_str(), O_RDONLY);
    const char ok = (fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) ? 'y' : 'n';
    (void)::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  if (ok == 'y') expectRefused("resource temporarily unavailable");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  if (ok != 'y') GTEST_SKIP() << "this system does not grant file leases";
}

TEST_F(LogFileOpen, AnotherUsersFileIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "forged\n", 7), 7);
  ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
  ASSERT_EQ(::fchmod(fd, 0666), 0);
  ::close(fd);
  expectRefused("refusing a file owned by another user");
  EXPECT_EQ(readFile(path_), "forged\n");
}

// An earlier run's file of the same user is appended to, and the descriptor handed on blocks
// again like any file's.
TEST_F(LogFileOpen, OwnEarlierFileIsAppendedToAndBlocking) {
  const int earlier = ::open(path_.c_str(), O_WRONLY | O_CREAT, 0664);
  ASSERT_GE(earlier, 0);
  ASSERT_EQ(::write(earlier, "earlier\n", 8), 8);
  ::close(earlier);
  const auto fd = openLogFile(path_);
  ASSERT_TRUE(fd) << fd.error().text();
  EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_FALSE(writeFile(fd->get(), "now\n").failed);
  EXPECT_EQ(readFile(path_), "earlier\nnow\n");
}

// A write that crosses the file-size limit takes the bytes up to it; the rest of the buffer is
// written again, and that write gives the reason (EFBIG, not SIGXFSZ once the signal is
// ignored). In a child, since the limit and the signal are the process's.
TEST_F(LogFileOpen, WriteAcrossTheFileSizeLimitKeepsWhatFitsAndSaysWhy) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    keepRunningPastFileSizeLimit();
    const rlimit limit{10, 10};
    const auto fd = openLogFile(path_);
    if (!fd || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(90);
    const FileWrite first = writeFile(fd->get(), "12345678\n");
    const FileWrite second = writeFile(fd->get(), "abcdef\n");
    const FileWrite third = writeFile(fd->get(), "x\n");
    const bool ok = !first.failed && first.written == 9 && second.failed && second.written == 1 &&
                    second.error == EFBIG && third.failed && third.written == 0 &&
                    third.error == EFBIG;
    ::_exit(ok ? 0 : 91);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(path_), "12345678\na");
}

// The wait reads up to the first character that is not white space, or a line end, and no
// further. A terminal's rest of the typed line is discarded; a pipe keeps it.
TEST(WaitForEnter, TerminalLeavesNothingForTheNextReaderPipeIsReadNoFurther) {
  struct Case {
    bool terminal;
    std::string typed, left;
  } cases[] = {
      {true, "quit\n", ""},
      {true, "\nls\n", ""},
      {false, "quit\n", "uit\n"},
      {false, "  \nls\n", "ls\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.terminal ? "terminal: " : "pipe: ") + c.typed);
    UniqueFd writer, reader;
    if (c.terminal) {
      writer = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY));
      ASSERT_TRUE(writer);
      ASSERT_EQ(::grantpt(writer.get()), 0);
      ASSERT_EQ(::unlockpt(writer.get()), 0);
      reader = UniqueFd(::open(::ptsname(writer.get()), O_RDWR | O_NOCTTY));
    } else {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      reader = UniqueFd(fds[0]);
      writer = UniqueFd(fds[1]);
    }
    ASSERT_TRUE(reader);
    ASSERT_EQ(::write(writer.get(), c.typed.data(), c.typed.size()),
              static_cast<ssize_t>(c.typed.size()));
    waitForEnter(reader.get());
    EXPECT_EQ(pending(reader.get()), c.left);
  }
}

// A non-blocking standard input (one open terminal shared with a non-blocking standard output)
// is waited on like a blocking one, not taken for a read error.
TEST(WaitForEnter, NonBlockingInputStillWaits) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  const UniqueFd reader(fds[0]), writer(fds[1]);
  std::thread typist([&] {
    std::this_thread::sleep_for(300ms);
    (void)::write(writer.get(), "\n", 1);
  });
  const auto start = Clock::now();
  waitForEnter(reader.get());
  const auto waited = Clock::now() - start;
  typist.join();
  EXPECT_GE(waited, 250ms);
}

// A non-blocking console that is full for a moment still gets every byte, in order, and a line
// larger than the pipe goes out in pieces.
TEST(WriteConsole, FullForAMomentLosesNothing) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  const UniqueFd reader(fds[0]);
  UniqueFd writer(fds[1]);
  ::fcntl(reader.get(), F_SETFL, 0);  // only the tool's end is non-blocking
  const size_t filler = fill(writer.get());
  std::string line;
  for (int i = 0; line.size() < 200000; ++i) line += "    0.004 line " + std::to_string(i) + "\n";

  std::string got;
  std::thread console([&] {
    std::this_thread::sleep_for(300ms);
    char buf[65536];
    while (got.size() < filler + line.size()) {
      const ssize_t n = ::read(reader.get(), buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      if (n == 0) break;
    }
  });
  EXPECT_FALSE(writeConsole(writer.get(), line).stalled);
  writer.reset();  // the console then sees the end, whatever arrived
  console.join();
  ASSERT_EQ(got.size(), filler + line.size());
  EXPECT_EQ(got.substr(filler), line);
}

TEST(WriteConsole, ConsoleThatTakesNothingIsGivenUpAfterTheStallTime) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  const UniqueFd reader(fds[0]), writer(fds[1]);
  fill(writer.get());
  const auto start = Clock::now();
  const ConsoleWrite r = writeConsole(writer.get(), "    0.004 END\n", 200ms);
  EXPECT_TRUE(r.stalled);
  EXPECT_EQ(r.written, 0u);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 190ms);
  EXPECT_LT(waited, 2s);
}

// A console whose reader has gone away ends the process by SIGPIPE, as a plain write does.
TEST(WriteConsoleDeathTest, ReaderGoneEndsTheProcessBySigpipe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_DFL);
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK) != 0) ::_exit(99);
        ::close(fds[0]);
        writeConsole(fds[1], "line\n");
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGPIPE), "");
}

}  // namespace
}  // namespace nc::platform
