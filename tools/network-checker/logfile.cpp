// The log file's path, beside the executable, or the stop when it cannot be had.

#include "logfile.h"

#include <unistd.h>

#include <cstdlib>

#include "core/escape.h"
#include "core/path.h"
#include "platform/system.h"
#include "report.h"

namespace nc {
namespace {

[[noreturn]] void stop(const Error& err) {
  platform::writeConsole(STDERR_FILENO, err.text() + "\n");
  std::_Exit(2);
}

}  // namespace

std::string mustGetLogFileName() {
  auto ex = platform::executablePath();
  if (!ex) stop(ex.error());
  const std::string exPath = dirPath(*ex);
  auto wd = platform::workingDirectory();
  if (!wd) stop(wd.error());
  // /proc/self/exe is absolute, so the joined path is absolute without consulting the system.
  if (exPath.empty() || exPath.front() != '/') {
    stop(Error("making log file path absolute: executable path is not absolute: " +
               escapeOutside(*ex)));
  }
  return chooseLogFileName(exPath, cleanPath(*wd), logBaseName(platform::utcCalendar(t0().wall)));
}

}  // namespace nc
