// Clock, console, files and the process: the system calls of the driver and the report.

#include "platform/system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/escape.h"
#include "platform/deadline.h"
#include "platform/os_error.h"

namespace nc::platform {

Instant now() {
  Instant i{};
  timespec mono{};
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  ::clock_gettime(CLOCK_REALTIME, &i.wall);
  i.monotonicNs = std::int64_t{mono.tv_sec} * 1000000000 + mono.tv_nsec;
  return i;
}

std::int64_t monotonicNs() {
  timespec mono{};
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  return std::int64_t{mono.tv_sec} * 1000000000 + mono.tv_nsec;
}

std::tm utcCalendar(const std::timespec& wall) {
  std::tm out{};
  const std::time_t secs = wall.tv_sec;
  ::gmtime_r(&secs, &out);
  return out;
}

void fillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void keepRunningPastFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

FileWrite writeFile(int fd, std::string_view bytes) {
  FileWrite out;
  while (out.written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + out.written, bytes.size() - out.written);
    if (n > 0) {
      out.written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    out.failed = true;
    out.error = n < 0 ? errno : 0;
    return out;
  }
  return out;
}

ConsoleWrite writeConsole(int fd, std::string_view bytes, std::chrono::milliseconds stall) {
  const std::int64_t stallNs = std::chrono::nanoseconds(stall).count();
  Deadline deadline{monotonicNs() + stallNs, stall};
  ConsoleWrite out;
  while (out.written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + out.written, bytes.size() - out.written);
    if (n > 0) {
      out.written += static_cast<std::size_t>(n);
      deadline.atNs = monotonicNs() + stallNs;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A console that stays full, or a wait that fails, stalls it.
      const auto ready = waitFd(fd, POLLOUT, deadline);
      if (!ready || *ready == Ready::kTimedOut) {
        out.stalled = true;
        return out;
      }
      continue;
    }
    return out;  // a closed console, a full device: ignored, like the log file's failures
  }
  return out;
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string errnoText(int err) { return lowerCase(std::strerror(err)); }

Expected<std::string> executablePath() {
  std::vector<char> buf(PATH_MAX + 1);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return fail("readlink /proc/self/exe", osError(errno));
  if (static_cast<std::size_t>(n) >= buf.size()) {
    return fail("readlink /proc/self/exe: path too long");
  }
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

Expected<std::string> workingDirectory() {
  struct stat dot = {};
  if (::stat(".", &dot) != 0) return fail("getwd", osError(errno));
  if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
    struct stat named = {};
    if (::stat(pwd, &named) == 0 && named.st_dev == dot.st_dev && named.st_ino == dot.st_ino) {
      return std::string(pwd);
    }
  }
  std::vector<char> buf(PATH_MAX + 1);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return fail("getwd", osError(errno));
  return std::string(buf.data());
}

Expected<UniqueFd> openLogFile(const std::string& path) {
  const auto openError = [&](Error cause) { return fail("open " + escapeOutside(path), cause); };
  // O_NONBLOCK keeps the open from waiting on what is planted at the name: a FIFO without a
  // reader fails at once (ENXIO) instead of blocking until one comes, and a file holding a lease
  // fails (EWOULDBLOCK) instead of waiting out the kernel's lease-break time. It is cleared once
  // the file is known to be ours.
  UniqueFd fd(::open(path.c_str(),
                     O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0664));
  if (!fd) {
    if (errno == ELOOP) return openError(Error("refusing to follow a symbolic link"));
    return openError(osError(errno));
  }
  struct stat st = {};
  if (::fstat(fd.get(), &st) != 0) return openError(osError(errno));
  if (!S_ISREG(st.st_mode)) return openError(Error("not a regular file"));
  if (st.st_nlink != 1) return openError(Error("refusing a file with more than one hard link"));
  // Another user's file at the name could hold a forged report that ours would be appended to.
  if (st.st_uid != ::geteuid()) return openError(Error("refusing a file owned by another user"));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return openError(osError(errno));
  }
  return fd;
}

void waitForEnter(int fd) {
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // A non-blocking descriptor (inherited that way) is waited on as a blocking read would be.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto ready = waitFd(fd, POLLIN, Deadline::never());
      if (ready && *ready == Ready::kReady) continue;
    }
    if (n <= 0 || c == '\n' || !std::isspace(static_cast<unsigned char>(c))) break;
  }
  // The rest of a typed line stays in the terminal's queue for the next reader, the user's
  // shell, which would run it as a command. tcflush from a background process group would stop
  // the process (SIGTTOU), so only the foreground, or a terminal that is not ours to control,
  // is flushed.
  if (::isatty(fd) != 1) return;
  const pid_t foreground = ::tcgetpgrp(fd);
  if (foreground == -1 || foreground == ::getpgrp()) ::tcflush(fd, TCIFLUSH);
}

}  // namespace nc::platform
