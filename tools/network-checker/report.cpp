// The report printer: one stamped line to the console and the log file.

#include "report.h"

#include <unistd.h>

#include "core/stamp.h"

namespace nc {
namespace {

platform::Instant gStart{};
int gLogFd = -1;
// Set when the console took nothing for platform::kConsoleStallTimeout: later lines are then
// offered once each, without waiting, until one goes out whole. So a console nobody reads
// delays the run once, not at every line.
bool gConsoleStalled = false;

void toConsole(std::string_view text) {
  using std::chrono::milliseconds;
  gConsoleStalled = !platform::writeConsole(
      STDOUT_FILENO, text, gConsoleStalled ? milliseconds(0) : platform::kConsoleStallTimeout);
}

}  // namespace

const platform::Instant& t0() { return gStart; }

void startReport() { gStart = platform::now(); }

void setLogFile(int fd) { gLogFd = fd; }

void printLine(std::string_view message) {
  std::string line = elapsedStamp(platform::monotonicNs() - gStart.monotonicNs);
  line += message;
  line += '\n';
  // Each copy goes out in one write, unbuffered, so a watcher sees every line as it comes and
  // an interrupted run leaves every printed line in the file.
  toConsole(line);
  if (gLogFd >= 0) platform::writeOnce(gLogFd, line);
}

void printConsole(std::string_view text) { toConsole(text); }

void pe(const Error& err) { p("  error: {}", err); }
void pw(const Error& err) { p("  warning: {}", err); }

}  // namespace nc
