// Where the run's log file goes: beside the executable, named after the run's start.
#pragma once

#include <string>

namespace nc {

// The log file's path: the bare name when started from the executable's directory, otherwise
// the absolute path inside it. Stops the process (standard error, status 2) when the path
// cannot be computed.
std::string mustGetLogFileName();

}  // namespace nc
