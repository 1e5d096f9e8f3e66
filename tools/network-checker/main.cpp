// network-checker: checks whether this network lets the devices reach their cloud, and writes
// a stamped report to the console and to a log file beside the executable.

#include <csignal>
#include <string>

#include "build_config.h"
#include "logfile.h"
#include "platform/system.h"
#include "report.h"
#include "sections/sections.h"
#include "startup.h"

namespace {

using namespace nc;

// Which build this is, for whoever holds the executable (`readelf -p .network-checker.build`):
// the report's BEGIN line has room for the version and date only. An allocated section, so
// stripping keeps it.
[[gnu::used, gnu::section(".network-checker.build")]] constexpr char buildIdentity[] =
    NC_BUILD_IDENTITY;

}  // namespace

int main() {
  platform::fillStandardDescriptors();
  platform::keepRunningPastFileSizeLimit();
  runStartUp();

  const std::string logFileName = mustGetLogFileName();
  auto log = platform::openLogFile(logFileName);
  if (log) {
    setLogFile(log->get());
  } else {
    pe(Error("creating log file", log.error()));
  }

  p("BEGIN (version {} {})", build::buildVersion, build::buildDate);
  separator();
  runChecks();
  p("END");
  printConsole(closingLines(logFileName, log ? &logFileCopy() : nullptr));

  platform::waitForEnter(STDIN_FILENO);
  setLogFile(-1);
  return 0;  // `log` closes the file here
}
