// Where the run's log file goes: beside the executable, named after the run's start.
#pragma once

#include <string>
#include <string_view>

#include "report.h"

namespace nc {

// The log file's path: the bare name when started from the executable's directory, otherwise
// the absolute path inside it. Stops the process (standard error, status 2) when the path
// cannot be computed.
std::string mustGetLogFileName();

// The console's lines after the report: an empty line, where the log file is, and the prompt.
// `copy` is null when no log file was opened: no file is named then. A file that a write failed
// on is not announced as written: "Log file incomplete: NAME: REASON; it holds the report up to
// line N of M (stamped S)", or "...; it holds none of the report's M lines", names it, says why
// (the system's words for the first failed write) and where the report in it stops being whole,
// so that a reader knows to keep the console's copy.
std::string closingLines(std::string_view logFileName, const LogFileCopy* copy);

}  // namespace nc
