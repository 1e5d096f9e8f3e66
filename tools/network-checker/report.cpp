// The report printer: one stamped line to the console and the log file.

#include "report.h"

#include <unistd.h>

#include "core/stamp.h"

namespace nc {
namespace {

platform::Instant gStart{};
int gLogFd = -1;
LogFileCopy gLogCopy;
ConsoleLines gConsole(STDOUT_FILENO, platform::kConsoleStallTimeout);

void toConsole(std::string_view text) { gConsole.write(text); }

}  // namespace

void ConsoleLines::write(std::string_view text) {
  // A line begun earlier is finished first; the new text starts after it.
  const std::string out = unfinished_ + std::string(text);
  const auto r = platform::writeConsole(fd_, out, stalled_ ? std::chrono::milliseconds(0) : stall_);
  stalled_ = r.stalled;
  if (!r.stalled) {
    unfinished_.clear();
    return;
  }
  if (r.written < unfinished_.size()) {
    unfinished_.erase(0, r.written);  // the new text never started: dropped whole
    return;
  }
  // The new text started: the rest of it is owed before anything else.
  unfinished_ = r.written == unfinished_.size() ? std::string() : out.substr(r.written);
}

const platform::Instant& t0() { return gStart; }

void startReport() { gStart = platform::now(); }

void setLogFile(int fd) {
  gLogFd = fd;
  if (fd >= 0) gLogCopy = LogFileCopy();
}

const LogFileCopy& logFileCopy() { return gLogCopy; }

void printLine(std::string_view message) {
  const std::string stamp = elapsedStamp(platform::monotonicNs() - gStart.monotonicNs);
  std::string line = stamp;
  line += message;
  line += '\n';
  // Each copy goes out in one write, unbuffered, so a watcher sees every line as it comes and
  // an interrupted run leaves every printed line in the file.
  toConsole(line);
  if (gLogFd < 0) return;
  // A failed write changes nothing of the run: later lines are still offered to the file.
  const platform::FileWrite wrote = platform::writeFile(gLogFd, line);
  ++gLogCopy.lines;
  if (gLogCopy.failed) return;
  if (wrote.failed) {
    gLogCopy.failed = true;
    gLogCopy.error = wrote.error;
    return;
  }
  ++gLogCopy.wholeLines;
  const std::size_t first = stamp.find_first_not_of(' ');
  gLogCopy.lastWholeStamp = stamp.substr(first, stamp.size() - 1 - first);
}

void printConsole(std::string_view text) { toConsole(text); }

void pe(const Error& err) { p("  error: {}", err); }
void pw(const Error& err) { p("  warning: {}", err); }

}  // namespace nc
