// Clock, console, files and the process: the system calls of the driver and the report.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "errors/error.h"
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

// A write past the file-size limit (ulimit -f) fails with EFBIG from now on instead of ending
// the process by SIGXFSZ: a log file that cannot grow fails like a full device, and the run
// goes on.
void keepRunningPastFileSizeLimit();

// What writing a buffer to a file did: the bytes that went out and, when not all of them did,
// the error number of the write that failed (0 for a write that took nothing without one).
struct FileWrite {
  std::size_t written = 0;
  bool failed = false;
  int error = 0;
};

// Writes the whole buffer to a file: write(2), again when interrupted, and again for the rest
// after a short write (a file takes part of a buffer only at a limit, a full device or the
// file-size limit, and the next write then names it). Never stops the caller: a failed log
// write must not stop the report.
FileWrite writeFile(int fd, std::string_view bytes);

// A console that takes no byte for this long is given up on (see writeConsole).
inline constexpr std::chrono::milliseconds kConsoleStallTimeout{10000};

// What a console write did: the bytes that went out, and whether it gave up on the rest
// because the console took nothing for the stall time.
struct ConsoleWrite {
  std::size_t written = 0;
  bool stalled = false;
};

// Writes the whole buffer to a console descriptor: one write(2) when the descriptor takes it
// all; after a short write, or EAGAIN on a non-blocking descriptor, waits until it is writable
// and writes the rest. Gives up the rest when no byte goes out for `stall` (stalled); other
// failures are ignored. A reader that has gone away still ends the process by
// SIGPIPE.
ConsoleWrite writeConsole(int fd, std::string_view bytes,
                          std::chrono::milliseconds stall = kConsoleStallTimeout);

// The running executable's path, /proc/self/exe resolved.
[[nodiscard]] Expected<std::string> executablePath();

// The working directory: PWD when it is absolute and names the current directory, otherwise
// the current directory as the system gives it.
[[nodiscard]] Expected<std::string> workingDirectory();

// Opens the log file for appending, creating it with 0664 (less the umask). The name is
// predictable and its directory may be shared, so whatever another user may have put there is
// refused without waiting on it: a symbolic link, a file with more than one hard link, anything
// but a regular file (a FIFO fails at once), a file owned by another user, and a file that
// holds a lease. The error names the path escaped.
[[nodiscard]] Expected<UniqueFd> openLogFile(const std::string& path);

// Reads `fd` until a line feed, the end of input, a read error or a character that is not white
// space, whichever comes first. On a terminal, what is left of the typed input is then
// discarded, so that the next reader (the user's shell) does not run it; a pipe or a file is
// read no further.
void waitForEnter(int fd);

// The system's description of an error number, in lower case ("permission denied").
std::string errnoText(int err);

// `text` with ASCII letters in lower case: library error strings in the report's manner.
std::string lowerCase(std::string text);

}  // namespace nc::platform
