// The explainer's only system calls: open, fstat, read and close of its inputs.

#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/escape.h"

namespace nce {
namespace {

// Owns a descriptor it opened; standard input is borrowed and left open.
class Descriptor {
 public:
  Descriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

std::string reason(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

nc::Expected<Input> readBounded(std::string_view path, std::size_t limit) {
  const bool standardInput = path == "-";
  const std::string shown = standardInput ? "standard input" : nc::escapeOutside(path);
  // O_NONBLOCK: a FIFO without a writer must not hold the open; reads block again below.
  const int fd = standardInput ? STDIN_FILENO
                               : ::open(std::string(path).c_str(),
                                        O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nc::fail("open " + shown + ": " + reason(errno));
  const Descriptor owner(fd, !standardInput);
  struct stat st = {};
  if (::fstat(fd, &st) != 0) return nc::fail("stat " + shown + ": " + reason(errno));
  // Standard input may also be a terminal or a socket (a paste piped in over the network).
  const bool readable = S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) ||
                        (standardInput && (S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)));
  if (!readable) return nc::fail("read " + shown + ": not a file");
  if (!standardInput) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  Input in;
  char buf[65536];
  while (in.text.size() <= limit) {
    const std::size_t want = std::min(sizeof buf, limit + 1 - in.text.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return nc::fail("read " + shown + ": " + reason(errno));
    if (n == 0) break;
    in.text.append(buf, static_cast<std::size_t>(n));
  }
  if (in.text.size() > limit) {
    in.text.resize(limit);
    in.cut = true;
  }
  return in;
}

}  // namespace nce
