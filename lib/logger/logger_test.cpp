// The leveled logger: levels, headers and where lines go.

#include "logger/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace logger {
namespace {

using namespace std::chrono;

// Collects every write as one entry, so a line split over two writes shows.
struct Capture final : Writer {
  std::vector<std::string> writes;
  // When set, each write is still recorded but reports this error.
  std::optional<std::string> failWith;

  WriteResult Write(std::string_view p) override {
    writes.emplace_back(p);
    // Half the length is a count no caller would arrive at by itself, so a test can see that it
    // was passed through.
    if (failWith) return WriteResult{p.size() / 2, failWith};
    return WriteResult{p.size(), std::nullopt};
  }
};

// Builds the instant from a UTC calendar day plus offsets, so the expected texts do not depend on
// the machine's time zone.
Clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
  return sys_days(year{y} / mo / d) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
}

TEST(Stamp, EveryForm) {
  const Clock::time_point start = utc(2021, 2, 25, 14, 0, 0, 0);
  // The clock's tick may be coarser than a nanosecond, hence the cast. The cases use nothing finer
  // than microseconds, which keeps them exact on such clocks.
  const auto after = [&start](nanoseconds d) { return start + duration_cast<Clock::duration>(d); };
  struct Case {
    std::int32_t level;
    int format;
    Clock::time_point now;
    std::string want;
  };
  // The 999 extra microseconds and the 1500 microsecond case show that stamps truncate instead of
  // rounding: 45.999 ms prints as 045 and 1.5 ms as 001. Formats 2 and -1 stand for values that
  // are neither stamp form and must lose the level letter too.
  const std::vector<Case> cases = {
      {kWarning, kWallClockStamp, utc(2024, 1, 3, 9, 5, 3, 7), "W0103 09:05:03.007 "},
      {kInfo, kWallClockStamp, utc(2021, 2, 25, 14, 3, 7, 45) + microseconds(999),
       "I0225 14:03:07.045 "},
      {kError, kWallClockStamp, utc(1999, 12, 31, 23, 59, 59, 999), "E1231 23:59:59.999 "},
      {kInfo, kElapsedStamp, after(milliseconds(4005)), "I    4.005 "},
      {kInfo, kElapsedStamp, after(seconds(60)), "I 1:00.000 "},
      {kInfo, kElapsedStamp, after(minutes(3) + milliseconds(4005)), "I 3:04.005 "},
      {kInfo, kElapsedStamp, after(hours(2) + minutes(3) + milliseconds(4005)), "I 2:03:04.005 "},
      {kInfo, kElapsedStamp, after(days(1) + hours(2) + minutes(3) + milliseconds(4005)),
       "I1d 02:03:04.005 "},
      {kDebug, kElapsedStamp, after(days(12) + microseconds(1500)), "D12d 00:00:00.001 "},
      // The clock went back past the start: the remainders print as they are.
      {kInfo, kElapsedStamp, after(-milliseconds(1500)), "I   -1.-500 "},
      {kInfo, 2, utc(2021, 2, 25, 14, 3, 7, 45), ""},
      {kInfo, -1, utc(2021, 2, 25, 14, 3, 7, 45), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(stamp(c.level, c.format, c.now, start), c.want);
  }
}

TEST(InsertAfterFilename, EveryShapeOfHead) {
  struct Case {
    std::string p;
    std::string prefix;
    std::string want;
  };
  // Heads on both sides of the 18 character limit are covered: "probe.src:42" is padded, while
  // "exactly_18_chars:1" and the longer name get just the blank that replaces their colon. With
  // ":rest" and "tail:" the single colon stays in the output and the padding follows it.
  const std::vector<Case> cases = {
      {"probe.src:42: connected\n", "net ", "probe.src:42       net connected\n"},
      {"probe.src:42: connected\n", "", "probe.src:42       connected\n"},
      {"no colon at all\n", "net ", "no colon at all\n"},
      {"a::b: c\n", "net ", "a::b: c\n"},
      {"only one: colon\n", "net ", "only one: colon\n"},
      {":rest", "net ", ":                  net rest"},
      {"tail:", "net ", "tail:              net "},
      {"a_rather_long_name.cpp:1234: m\n", "net ", "a_rather_long_name.cpp:1234 net m\n"},
      {"exactly_18_chars:1: m\n", "", "exactly_18_chars:1 m\n"},
      {"f.cpp:7:  :: : msg\n", "", "f.cpp:7            msg\n"},
      {"f.cpp:7:", "p ", "f.cpp:7            p "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    EXPECT_EQ(insertAfterFilename(c.p, c.prefix), c.want);
  }
}

Clock::time_point fixedNow() { return utc(2021, 2, 25, 14, 3, 7, 45); }

TEST(WriterSet, InfoLineWithPrefixInOneWrite) {
  auto out = std::make_shared<Capture>();
  auto set = newWriter(out, false, kWallClockStamp, "net");
  // Freezes the clock for this level alone, so the stamp can be compared as exact text.
  set->infoWriter.now = fixedNow;
  const WriteResult r = set->infoWriter.Write("probe.src:42: connected\n");
  // "probe.src:42" has 12 characters, so seven blanks follow it: one in place of the colon and six
  // of padding.
  const std::string want = "I0225 14:03:07.045 probe.src:42       net connected\n";
  ASSERT_EQ(out->writes, std::vector<std::string>{want});
  // The count is that of the whole line, stamp and prefix included, not of the text passed in.
  EXPECT_EQ(r.count, want.size());
  EXPECT_FALSE(r.error);
}

TEST(WriterSet, LevelsReachTheirStreams) {
  auto out = std::make_shared<Capture>();
  // 7 is neither stamp form; the set keeps the value as given, as checked below.
  auto off = newWriter(out, false, 7, "");
  EXPECT_EQ(off->debugWriter.stream, nullptr);
  EXPECT_EQ(off->infoWriter.stream, out);
  EXPECT_EQ(off->warningWriter.stream, out);
  // Errors go to standard error whatever the default writer is.
  EXPECT_EQ(off->errorWriter.stream, stderrWriter());
  EXPECT_EQ(off->errorWriter.level, kError);
  // An empty prefix must not turn into a single blank, which would shift each message by one
  // column.
  EXPECT_EQ(off->debugWriter.msgPrefix, "");
  EXPECT_EQ(off->timestampFormat, 7);

  // Debug off: dropped, and reported as written in full.
  const std::string text = "d.cpp:1: hidden\n";
  const WriteResult dropped = off->debugWriter.Write(text);
  EXPECT_EQ(dropped.count, text.size());
  EXPECT_FALSE(dropped.error);
  // Has to be checked before the second set is used, because both sets write to the same Capture.
  EXPECT_TRUE(out->writes.empty());

  auto on = newWriter(out, true, kWallClockStamp, "x");
  on->debugWriter.now = fixedNow;
  on->warningWriter.now = fixedNow;
  on->debugWriter.Write(text);
  on->warningWriter.Write(text);
  EXPECT_EQ(out->writes,
            (std::vector<std::string>{"D0225 14:03:07.045 d.cpp:1            x hidden\n",
                                      "W0225 14:03:07.045 d.cpp:1            x hidden\n"}));
}

TEST(WriterSet, NoStampFormatStartsWithTheHead) {
  auto out = std::make_shared<Capture>();
  auto set = newWriter(out, false, 2, "");
  set->infoWriter.Write("m.cpp:3: hi\n");
  EXPECT_EQ(out->writes, std::vector<std::string>{"m.cpp:3            hi\n"});
}

TEST(WriterSet, PrefixFunctionAndExtraPrefix) {
  auto out = std::make_shared<Capture>();
  auto set = newWriter(out, false, 2, "net");
  // A copy taken before any write, to show at the end that appending "tls " worked on a local
  // string and left the member alone.
  const std::string shared = set->infoWriter.msgPrefix;
  set->infoWriter.writeWithPrefix("m.cpp:3: hi\n", "tls ");
  // The function sees the text as handed in, before stamp and padding: "m.cpp:3: hi\n" is 12
  // characters, hence the "12 " that replaces "net " in the second line.
  set->infoWriter.msgPrefixFn = [](std::string_view p) { return std::to_string(p.size()) + " "; };
  set->infoWriter.writeWithPrefix("m.cpp:3: hi\n", "");
  EXPECT_EQ(out->writes, (std::vector<std::string>{"m.cpp:3            net tls hi\n",
                                                   "m.cpp:3            12 hi\n"}));
  EXPECT_EQ(set->infoWriter.msgPrefix, shared);
  EXPECT_EQ(set->warningWriter.msgPrefix, "net ");
}

TEST(WriterSet, StreamErrorComesBackUnchanged) {
  auto out = std::make_shared<Capture>();
  out->failWith = "disk full";
  auto set = newWriter(out, false, 2, "");
  const WriteResult r = set->infoWriter.Write("m.cpp:3: hi\n");
  // The finished line has 22 characters, so the count is 11. Half of the 12 characters handed in
  // would be 6, which tells the two apart.
  EXPECT_EQ(r.count, std::string("m.cpp:3            hi\n").size() / 2);
  EXPECT_EQ(r.error, "disk full");
  // print() drops the count and passes on only the error, through the internalWriter in between.
  EXPECT_EQ(set->infoLog.print("again"), "disk full");
}

TEST(LineLogger, FileAndLineHeaderInOneWrite) {
  auto out = std::make_shared<Capture>();
  auto set = newWriter(out, false, kWallClockStamp, "net");
  set->infoWriter.now = fixedNow;
  // The expected heads are worked out from this position: the two print calls must stay on the two
  // lines directly below, with nothing inserted before or between them.
  const auto line = std::source_location::current().line() + 1;
  EXPECT_FALSE(set->infoLog.print("connected"));
  set->infoLog.print("already ended\n");
  // print() strips the directory from the source path, so the bare file name is expected here, and
  // renaming the file means changing this text.
  const std::string head = "logger_test.cpp:" + std::to_string(line);
  // At least the one blank that took the colon's place.
  const std::string pad(head.size() < 19 ? 19 - head.size() : 1, ' ');
  ASSERT_EQ(out->writes.size(), 2u);
  EXPECT_EQ(out->writes[0], "I0225 14:03:07.045 " + head + pad + "net connected\n");
  EXPECT_EQ(out->writes[1], "I0225 14:03:07.045 logger_test.cpp:" + std::to_string(line + 1) + pad +
                                "net already ended\n");
}

TEST(FdWriter, WritesEverythingOrReportsTheError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdWriter w(fds[1]);
  // Six bytes fit in the pipe's buffer, so the write finishes although nobody has read yet.
  const WriteResult ok = w.Write("hello\n");
  EXPECT_EQ(ok.count, 6u);
  EXPECT_FALSE(ok.error);
  // Zeroed, so the bytes read are terminated for the string comparison.
  char buf[16] = {};
  EXPECT_EQ(read(fds[0], buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "hello\n");
  close(fds[0]);
  close(fds[1]);

  // Opening and closing yields a number that was just valid and no longer is. It stays unused only
  // as long as nothing else opens a descriptor before the write.
  const int closed = open("/dev/null", O_WRONLY);
  ASSERT_GE(closed, 0);
  close(closed);
  const WriteResult bad = FdWriter(closed).Write("x");
  EXPECT_EQ(bad.count, 0u);
  // The words are strerror's for EBADF, so they come from the C library and not from the logger.
  EXPECT_EQ(bad.error, "Bad file descriptor");
}

TEST(StartUp, GlobalSetOnStandardOutput) {
  const auto before = Clock::now();
  // Replaces the set for the whole process. The two clock readings around it bracket t0, and equal
  // values are allowed because the clock may not tick in between.
  startUp();
  const auto after = Clock::now();
  EXPECT_GE(t0, before);
  EXPECT_LE(t0, after);
  writerImpl& g = global();
  EXPECT_FALSE(g.debugEnabled);
  EXPECT_EQ(g.timestampFormat, kWallClockStamp);
  EXPECT_EQ(g.defaultWriter, stdoutWriter());
  EXPECT_EQ(g.debugWriter.stream, nullptr);
  EXPECT_EQ(g.infoWriter.stream, stdoutWriter());
  EXPECT_EQ(g.errorWriter.stream, stderrWriter());
  EXPECT_EQ(g.infoWriter.msgPrefix, "");
  // The cast is valid because stdoutWriter() creates an FdWriter behind the Writer pointer; the
  // same holds for stderrWriter().
  EXPECT_EQ(std::static_pointer_cast<FdWriter>(stdoutWriter())->fd(), STDOUT_FILENO);
  EXPECT_EQ(std::static_pointer_cast<FdWriter>(stderrWriter())->fd(), STDERR_FILENO);
}

}  // namespace
}  // namespace logger
