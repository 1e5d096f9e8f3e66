// The log file's path, beside the executable, or the stop when it cannot be had.

#include "logfile.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>

#include "core/escape.h"
#include "core/path.h"
#include "platform/system.h"
#include "report.h"

namespace nc {
namespace {

// _Exit runs no destructors or exit handlers and need not flush stdio buffers, so the message has
// to be written out before it.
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
    // The path is escaped because it comes from outside the program and goes to the console.
    stop(Error("making log file path absolute: executable path is not absolute: " +
               escapeOutside(*ex)));
  }
  // The name takes its time from t0() and not from the moment of this call.
  return chooseLogFileName(exPath, cleanPath(*wd), logBaseName(platform::utcCalendar(t0().wall)));
}

std::string closingLines(std::string_view logFileName, const LogFileCopy* copy) {
  std::string out = "\n";
  const std::string name = escapeOutside(logFileName);
  // With a null `copy` neither this branch nor the next one runs, leaving just the empty line and
  // the prompt.
  if (copy != nullptr && !copy->failed) out += "Output written to " + name + "\n";
  if (copy != nullptr && copy->failed) {
    // An error of 0 means there is no system code to put into words, so a fixed phrase gives the
    // reason.
    const std::string why =
        copy->error != 0 ? platform::errnoText(copy->error) : "the file took no more bytes";
    const std::string where =
        copy->wholeLines == 0 ? fmt::format("none of the report's {} lines", copy->lines)
                              : fmt::format("the report up to line {} of {} (stamped {})",
                                            copy->wholeLines, copy->lines, copy->lastWholeStamp);
    out += fmt::format("Log file incomplete: {}: {}; it holds {}\n", name, why, where);
  }
  out += "Press enter to exit\n";
  return out;
}

}  // namespace nc
