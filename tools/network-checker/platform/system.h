// Clock, console, files and the process: the system calls of the driver and the report.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "error.h"
#include "platform/fd.h"

namespace nc::platform {

// One instant read from both clocks.
struct Instant {
  std::int64_t monotonicNs;  // CLOCK_MONOTONIC
  std::timespec wall;        // CLOCK_REALTIME
};
Instant now();
std::int64_t monotonicNs();

// The UTC calendar fields of a wall-clock reading.
std::tm utcCalendar(const std::timespec& wall);

// Opens /dev/null onto any of descriptors 0, 1 and 2 that is closed, so that no file opened
// later can take their place and receive console output.
void fillStandardDescriptors();

// One write(2) of the whole buffer, retried only when interrupted; the outcome is ignored by
// design (a failed console or log write must not stop the report).
void writeOnce(int fd, std::string_view bytes);

// The running executable's path, /proc/self/exe resolved.
Expected<std::string> executablePath();

// The working directory: PWD when it is absolute and names the current directory, otherwise
// the current directory as the system gives it.
Expected<std::string> workingDirectory();

// Opens the log file for appending, creating it with 0664 (less the umask). The name is
// predictable and its directory may be shared, so links are refused: a symbolic link at the
// name, or a file with more than one hard link, fails the open.
Expected<UniqueFd> openLogFile(const std::string& path);

// Reads standard input until a line feed, the end of input, a read error or a character that
// is not white space, whichever comes first.
void waitForEnter();

// The system's description of an error number, in lower case ("permission denied").
std::string errnoText(int err);

// `text` with ASCII letters in lower case: library error strings in the report's manner.
std::string lowerCase(std::string text);

}  // namespace nc::platform
