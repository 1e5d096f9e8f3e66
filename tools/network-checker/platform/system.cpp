#include "platform/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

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

void writeOnce(int fd, std::string_view bytes) {
  while (::write(fd, bytes.data(), bytes.size()) < 0 && errno == EINTR) {
  }
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string errnoText(int err) { return lowerCase(std::strerror(err)); }

Expected<std::string> executablePath() {
  std::vector<char> buf(PATH_MAX + 1);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return fail("readlink /proc/self/exe: " + errnoText(errno));
  if (static_cast<std::size_t>(n) >= buf.size()) {
    return fail("readlink /proc/self/exe: path too long");
  }
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

Expected<std::string> workingDirectory() {
  struct stat dot {};
  if (::stat(".", &dot) != 0) return fail("getwd: " + errnoText(errno));
  if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
    struct stat named {};
    if (::stat(pwd, &named) == 0 && named.st_dev == dot.st_dev && named.st_ino == dot.st_ino) {
      return std::string(pwd);
    }
  }
  std::vector<char> buf(PATH_MAX + 1);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return fail("getwd: " + errnoText(errno));
  return std::string(buf.data());
}

Expected<UniqueFd> openLogFile(const std::string& path) {
  const auto openError = [&](std::string reason) {
    return fail("open " + path + ": " + std::move(reason));
  };
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0664));
  if (!fd) {
    if (errno == ELOOP) return openError("refusing to follow a symbolic link");
    return openError(errnoText(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return openError(errnoText(errno));
  if (!S_ISREG(st.st_mode)) return openError("not a regular file");
  if (st.st_nlink != 1) return openError("refusing a file with more than one hard link");
  return fd;
}

void waitForEnter() {
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n' || !std::isspace(static_cast<unsigned char>(c))) return;
  }
}

}  // namespace nc::platform
