#include "report.h"

#include <unistd.h>

#include "core/stamp.h"

namespace nc {
namespace {

platform::Instant gStart{};
int gLogFd = -1;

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
  platform::writeOnce(STDOUT_FILENO, line);
  if (gLogFd >= 0) platform::writeOnce(gLogFd, line);
}

void pe(const Error& err) { p("  error: {}", err); }
void pw(const Error& err) { p("  warning: {}", err); }

}  // namespace nc
