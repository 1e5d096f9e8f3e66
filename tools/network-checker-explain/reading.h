// A report's text read into typed lines, once: what people's tools did to a copy is undone
// first (byte-order marks, UTF-16, line ends, non-breaking blanks, mail quoting, lines wrapped by
// a mail client, keys echoed by a terminal), then each line gets its stamp and its kind, and the
// lines are split into runs. Pure: text in, lines out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nce {

// No report is this long; beyond it the input is not read (a note says so).
inline constexpr std::size_t kMaxInputBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxLines = 20000;

enum class LineKind {
  kBegin,          // "BEGIN (version V D)"
  kEnd,            // "END"
  kLogFileError,   // "  error: creating log file: ..."
  kSeparator,      // a stamp and nothing else
  kStamped,        // any other stamped line: a section header or a section's line
  kOutputWritten,  // "Output written to NAME" (the console's closing lines)
  kLogIncomplete,  // "Log file incomplete: NAME: REASON; it holds ..." in its place
  kPressEnter,     // "Press enter to exit"
  kBlank,          // nothing at all
  kText,           // no stamp: typed or pasted text, an email around the copy
};

struct ReportLine {
  std::size_t number = 0;  // 1-based, in the input as given
  LineKind kind = LineKind::kBlank;
  std::int64_t ms = 0;        // the stamp, for stamped kinds
  unsigned quoteDepth = 0;    // how many mail quote marks stood in front of it
  bool cutOff = false;        // the input's last line, without its line end
  bool echoed = false;        // typed characters stood in front of its stamp
  bool joined = false;        // the rest of a wrapped line was joined to it
  bool continuation = false;  // the rest of the line before, joined to it (kind kBlank)
  std::string_view message;   // after the stamp, without leading or trailing blanks
};

// One run: from its BEGIN line (or, in a copy whose head was lost, its first section header) to
// its closing lines. `first` may be the log file's failure line right before BEGIN.
struct Run {
  std::size_t first = 0;  // index into lines
  std::size_t end = 0;    // one past the run's last line
  unsigned quoteDepth = 0;
  // From the run's "Output written to" line: the log file's name, and the month, day and time it
  // names (MMDDHHMMSS as a number; -1 when there is none).
  std::string_view logFile;
  std::int64_t logStamp = -1;
  std::string_view version;
  std::string_view date;
};

class Reading {
 public:
  // `input` need not outlive the reading.
  explicit Reading(std::string_view input);
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  const std::vector<ReportLine>& lines() const { return lines_; }
  const std::vector<Run>& runs() const { return runs_; }
  // The run to explain: the newest by the dates the input gives, else the least quoted, else the
  // last. runs().size() when there is none.
  std::size_t newest() const { return newest_; }
  bool cut() const { return cut_; }  // more lines than kMaxLines
  bool empty() const { return empty_; }

 private:
  void split();
  void findRuns();

  std::string text_;                // the input, normalised
  std::deque<std::string> joined_;  // wrapped lines joined back; messages point into it
  std::vector<ReportLine> lines_;
  std::vector<Run> runs_;
  std::size_t newest_ = 0;
  bool cut_ = false;
  bool empty_ = false;
};

// The input as a plain text: UTF-16 with a byte-order mark decoded, a UTF-8 byte-order mark
// dropped, CR LF and a lone CR made line feeds, non-breaking blanks and tabs made blanks. Never
// longer than `input`.
std::string normalised(std::string_view input);

// The fixed section headers, which a mail client never wraps and nothing is glued to.
bool isFixedHeader(std::string_view message);

}  // namespace nce
