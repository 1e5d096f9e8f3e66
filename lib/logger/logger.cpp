// The leveled logger: its writers, levels and line headers.

#include "logger/logger.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

namespace logger {

namespace {

// Turns messages into stamped, aligned log lines and writes them to file descriptors. A LineLogger
// builds "file:line: message", its internalWriter adds the stamp and slips the prefix in behind
// the head, and the stream gets the finished line in one write. newWriter() wires one such chain
// per level. startUp() fills t0 and this pointer without a lock, so it has to finish before other
// threads use global() or elapsed stamps.
std::unique_ptr<writerImpl> globalSet;

std::string baseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

Clock::time_point t0;

// r.count doubles as the offset of the next byte to send, so after a failure it still tells how
// much went out. Empty input makes no system call.
WriteResult FdWriter::Write(std::string_view p) {
  WriteResult r;
  while (r.count < p.size()) {
    const ssize_t n = ::write(fd_, p.data() + r.count, p.size() - r.count);
    if (n < 0) {
      // EINTR means the signal came before any byte moved, so the same range is tried again.
      if (errno == EINTR) continue;
      r.error = std::strerror(errno);
      return r;
    }
    r.count += static_cast<std::size_t>(n);
  }
  return r;
}

const std::shared_ptr<Writer>& stdoutWriter() {
  static const std::shared_ptr<Writer> w = std::make_shared<FdWriter>(STDOUT_FILENO);
  return w;
}

const std::shared_ptr<Writer>& stderrWriter() {
  static const std::shared_ptr<Writer> w = std::make_shared<FdWriter>(STDERR_FILENO);
  return w;
}

std::string stamp(std::int32_t level, int timestampFormat, Clock::time_point now,
                  Clock::time_point start) {
  using namespace std::chrono;
  const auto letter = static_cast<char>(level);
  if (timestampFormat == kWallClockStamp) {
    const auto ns = time_point_cast<nanoseconds>(now);
    // floor rounds towards the past, which keeps the time of day non-negative even for instants
    // before 1970.
    const auto day = floor<days>(ns);
    const year_month_day date(day);
    const hh_mm_ss<nanoseconds> time(ns - day);
    const std::string clock =
        fmt::format("{:02d}{:02d} {:02d}:{:02d}:{:02d}", static_cast<unsigned>(date.month()),
                    static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(),
                    time.seconds().count());
    return fmt::format("{:c}{}.{:03d} ", letter, clock,
                       duration_cast<milliseconds>(time.subseconds()).count());
  }
  if (timestampFormat == kElapsedStamp) {
    const auto elapsed = duration_cast<nanoseconds>(now - start).count();
    const DurationParts d = breakdownTimeDuration(static_cast<std::int64_t>(elapsed));
    // The largest part above zero picks the form. Negative parts fail all three tests and end in
    // the seconds form.
    if (d.days > 0) {
      return fmt::format("{:c}{}d {:02d}:{:02d}:{:02d}.{:03d} ", letter, d.days, d.hours, d.minutes,
                         d.seconds, d.milliseconds);
    }
    if (d.hours > 0) {
      return fmt::format("{:c}{:2d}:{:02d}:{:02d}.{:03d} ", letter, d.hours, d.minutes, d.seconds,
                         d.milliseconds);
    }
    if (d.minutes > 0) {
      return fmt::format("{:c}{:2d}:{:02d}.{:03d} ", letter, d.minutes, d.seconds, d.milliseconds);
    }
    // The three extra blanks keep the seconds under those of the minutes form: "I    4.005 " is as
    // wide as "I 3:04.005 ".
    return fmt::format("{:c}   {:2d}.{:03d} ", letter, d.seconds, d.milliseconds);
  }
  return {};
}

std::string insertAfterFilename(std::string_view p, std::string_view prefix) {
  const std::size_t first = p.find(':');
  if (first == std::string_view::npos) return std::string(p);

  std::size_t s = 0;
  bool blankAtSplit = false;
  if (first == 0) {
    s = 0;
  } else if (first == p.size() - 1) {
    s = first;
  } else {
    const std::size_t second = p.find(':', first + 1);
    // A lone colon inside the text, or two in a row as in "a::b", is not taken for a "file:line"
    // head.
    if (second == std::string_view::npos || second == first + 1) return std::string(p);
    s = second;
    blankAtSplit = true;
  }

  std::string out;
  out.reserve(p.size() + spaceBuffer.size() + prefix.size());
  out.append(p.substr(0, s + 1));
  if (blankAtSplit) out.back() = ' ';
  // For "probe.src:42: x", s is 12, so 13 characters plus 6 blanks make 19. Without the test, a
  // head longer than 18 would wrap the unsigned subtraction.
  if (s < spaceBuffer.size()) out.append(spaceBuffer.substr(0, spaceBuffer.size() - s));
  out.append(prefix);
  // Starts on the separator itself, so that is skipped too. If nothing follows, rest stops at
  // p.size(), where substr still gives an empty text.
  std::size_t rest = s;
  while (rest < p.size() && (p[rest] == ' ' || p[rest] == ':')) ++rest;
  out.append(p.substr(rest));
  return out;
}

WriteResult internalWriter::Write(std::string_view p) { return writeWithPrefix(p, {}); }

WriteResult internalWriter::writeWithPrefix(std::string_view p,
                                            std::string_view extraPrefix) const {
  const std::string head = stamp(level, timestampFormat, now(), t0);
  // A fresh string: the prefix shared by the set's writers is only read.
  std::string prefix = msgPrefixFn ? msgPrefixFn(p) : msgPrefix;
  prefix.append(extraPrefix);
  // Reports full success, so callers need not know the level is off. The clock and msgPrefixFn
  // have already been called by then.
  if (!stream) return WriteResult{p.size(), std::nullopt};
  return stream->Write(head + insertAfterFilename(p, prefix));
}

std::optional<std::string> LineLogger::print(std::string_view message, std::source_location where) {
  std::string text = fmt::format("{}:{}: {}", baseName(where.file_name()), where.line(), message);
  // The head keeps text non-empty, so back() is valid even for an empty message.
  if (text.back() != '\n') text += '\n';
  std::lock_guard lock(mutex_);
  return out_.Write(text).error;
}

std::unique_ptr<writerImpl> newWriter(std::shared_ptr<Writer> defaultWriter, bool debugEnabled,
                                      int timestampFormat, std::string_view msgPrefixStr) {
  std::string prefix;
  if (!msgPrefixStr.empty()) prefix = fmt::format("{} ", msgPrefixStr);

  auto set = std::make_unique<writerImpl>();
  const auto init = [&](internalWriter& w, std::int32_t level, std::shared_ptr<Writer> stream) {
    w.level = level;
    w.msgPrefix = prefix;
    w.stream = std::move(stream);
    w.timestampFormat = timestampFormat;
  };
  // defaultWriter is copied for these three levels, so the move into the set has to come after
  // them.
  init(set->debugWriter, kDebug, debugEnabled ? defaultWriter : nullptr);
  init(set->infoWriter, kInfo, defaultWriter);
  init(set->warningWriter, kWarning, defaultWriter);
  init(set->errorWriter, kError, stderrWriter());
  set->debugEnabled = debugEnabled;
  set->timestampFormat = timestampFormat;
  set->defaultWriter = std::move(defaultWriter);
  return set;
}

writerImpl& global() {
  // With NDEBUG defined this check vanishes, and calling startUp() first rests on the caller
  // alone.
  assert(globalSet && "logger::startUp() has not run");
  return *globalSet;
}

void startUp() {
  t0 = Clock::now();
  // A second call destroys the previous set, and references obtained from global() before it
  // dangle.
  globalSet = newWriter(stdoutWriter(), false, kWallClockStamp, "");
}

}  // namespace logger
