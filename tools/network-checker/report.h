// The report: every line goes through `p`, which stamps it with the time since the run began
// and writes it to the console and, when open, to the log file.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "errors/error.h"
#include "platform/system.h"

namespace nc {

// The instant the run began; set once by startReport() and only read afterwards.
const platform::Instant& t0();
// Takes `t0`; called once, right before the run starts.
void startReport();

// The console's copy of the report. Every line reaches the console whole or not at all: once a
// console has taken nothing for `stall`, later lines are offered once each without waiting,
// so a console nobody reads delays the run once, not at every line; a line the console took
// only part of is finished before anything else is written, so no fragment is ever glued to
// the next line.
class ConsoleLines {
 public:
  ConsoleLines(int fd, std::chrono::milliseconds stall) : fd_(fd), stall_(stall) {}
  void write(std::string_view text);

 private:
  int fd_;
  std::chrono::milliseconds stall_;
  bool stalled_ = false;
  std::string unfinished_;  // the rest of a line the console took only part of
};

// The log file's descriptor, or -1 while none is open. The driver sets it once; setting a
// descriptor starts a fresh LogFileCopy.
void setLogFile(int fd);

// What became of the log file's copy of the report: every line is offered to the file whatever
// happened to the lines before, and the first write that fails marks where the copy stops
// being whole. Read by the driver for its closing message.
struct LogFileCopy {
  std::size_t lines = 0;       // report lines offered to the file
  std::size_t wholeLines = 0;  // of them, the lines written whole before the first failure
  std::string lastWholeStamp;  // the stamp of the last of those, without blanks ("0.512")
  bool failed = false;         // a write to the file failed or took only part of a line
  int error = 0;               // the first failed write's error number (0: it took nothing)
};
const LogFileCopy& logFileCopy();

// Writes one report line: the stamp, `message`, a line feed; console first, then the log file.
// The console copy is written whole even when the console is slow (see writeConsole).
void printLine(std::string_view message);

// Text for the console only (the lines after the report), written like a report line's copy.
void printConsole(std::string_view text);

template <class... Args>
void p(fmt::format_string<Args...> format, Args&&... args) {
  printLine(fmt::format(format, std::forward<Args>(args)...));
}

// "  error: <text>" and "  warning: <text>".
void pe(const Error& err);
void pw(const Error& err);

}  // namespace nc
