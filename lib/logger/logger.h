// The leveled logger: four levels (debug, info, warning, error), each a line writer that puts
// a level letter and a time stamp in front of every line and a fixed message prefix behind the
// "file:line" head that the level's line logger gives each message.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "logger/duration.h"

namespace logger {

// What a write reports: how many bytes went out, and the error if one stopped it.
struct WriteResult {
  std::size_t count = 0;
  std::optional<std::string> error;
};

// A byte-stream writer.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult Write(std::string_view p) = 0;
};

// Writes to a file descriptor it does not own, retrying short writes and EINTR until every
// byte is out or the descriptor fails.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  WriteResult Write(std::string_view p) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The process's standard output and standard error as writers; always the same objects.
const std::shared_ptr<Writer>& stdoutWriter();
const std::shared_ptr<Writer>& stderrWriter();

using Clock = std::chrono::system_clock;
// Where a line writer reads the current wall-clock time; tests put a fixed clock here.
using NowFn = std::function<Clock::time_point()>;

// The level letters.
constexpr std::int32_t kDebug = 'D';
constexpr std::int32_t kInfo = 'I';
constexpr std::int32_t kWarning = 'W';
constexpr std::int32_t kError = 'E';

// The stamp forms: the wall clock in UTC, the time elapsed since t0; any other value means no
// stamp and no level letter.
constexpr int kWallClockStamp = 0;
constexpr int kElapsedStamp = 1;

// The line writer of one level.
struct internalWriter final : public Writer {
  std::int32_t level = kInfo;
  // Empty, or the configured prefix followed by one blank.
  std::string msgPrefix;
  // When set, gives the prefix for each text in place of msgPrefix.
  std::function<std::string(std::string_view)> msgPrefixFn;
  // Absent: everything written is dropped.
  std::shared_ptr<Writer> stream;
  int timestampFormat = kWallClockStamp;
  // The wall clock, read once per text.
  NowFn now = [] { return Clock::now(); };

  // writeWithPrefix with no extra prefix: how the level's line logger hands over each text.
  WriteResult Write(std::string_view p) override;

  // Puts the stamp in front and the prefix (then extraPrefix) behind the "file:line" head of p,
  // and hands the line to the stream in one write. Returns the stream's count, which covers
  // the whole line, and its error. Without a stream, returns p's length and no error.
  WriteResult writeWithPrefix(std::string_view p, std::string_view extraPrefix) const;
};

// The standard line logger: each message becomes "file:line: message\n" (base name of the
// calling source file; the line feed only when the message lacks one), handed to the output in
// one write. Messages go out one at a time.
class LineLogger {
 public:
  explicit LineLogger(Writer& out) : out_(out) {}
  LineLogger(const LineLogger&) = delete;
  LineLogger& operator=(const LineLogger&) = delete;

  // Returns the output's error, if any.
  std::optional<std::string> print(std::string_view message,
                                   std::source_location where = std::source_location::current());

 private:
  std::mutex mutex_;
  Writer& out_;
};

// A writer set: the line writers of the four levels and a line logger over each. The line
// loggers refer to the line writers, so the set is neither copied nor moved.
struct writerImpl {
  bool debugEnabled = false;
  int timestampFormat = kWallClockStamp;
  std::shared_ptr<Writer> defaultWriter;
  internalWriter debugWriter;
  internalWriter infoWriter;
  internalWriter warningWriter;
  internalWriter errorWriter;
  LineLogger debugLog{debugWriter};
  LineLogger infoLog{infoWriter};
  LineLogger warningLog{warningWriter};
  LineLogger errorLog{errorWriter};

  writerImpl() = default;
  writerImpl(const writerImpl&) = delete;
  writerImpl& operator=(const writerImpl&) = delete;
};

// Debug lines go to defaultWriter when debugEnabled and are dropped otherwise; info and warning
// lines go to defaultWriter; error lines always go to standard error. All four share the prefix
// msgPrefixStr followed by a blank, or none when msgPrefixStr is empty.
std::unique_ptr<writerImpl> newWriter(std::shared_ptr<Writer> defaultWriter, bool debugEnabled,
                                      int timestampFormat, std::string_view msgPrefixStr);

// The stamp of a line of the given level at `now`: "%c%s.%03d " with the month, day and time of
// day in UTC in the wall-clock form; one of four widths of elapsed time since `start` in the
// elapsed form; empty otherwise.
std::string stamp(std::int32_t level, int timestampFormat, Clock::time_point now,
                  Clock::time_point start);

// Aligns the "file:line" head of a line logger's text to 19 characters and puts the prefix
// after it, dropping the blanks and colons that led the message. A text without such a head
// comes back unchanged and without the prefix.
std::string insertAfterFilename(std::string_view p, std::string_view prefix);

// 18 blanks: the widest padding insertAfterFilename adds.
inline constexpr std::string_view spaceBuffer = "                  ";

// The logger's start instant (wall clock, UTC) for the elapsed stamp form. Set by startUp().
extern Clock::time_point t0;

// The process-wide writer set on standard output: wall-clock stamps, no prefix, debug off.
// Only valid once startUp() has run.
writerImpl& global();

// Start-up step, once, before the library's other start-up steps: sets t0, then global().
void startUp();

}  // namespace logger
