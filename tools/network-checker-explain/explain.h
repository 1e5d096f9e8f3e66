// Reading a network-checker report after the fact: which fault each area shows. Pure: text in,
// an explanation out; the caller reads the file (bounded) and prints the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reading.h"
#include "rules.h"

namespace nce {
// What is kept of one finding, and of the lines that could not be placed.
inline constexpr std::size_t kMaxDetails = 8;
inline constexpr std::size_t kMaxShownLines = 50;
inline constexpr std::size_t kMaxShownLineBytes = 300;

// From best to worst.
enum class Verdict { kOk, kNotChecked, kIncomplete, kUnrecognised, kProblem };
// "ok", "not checked", "incomplete", "unrecognised", "problem"
std::string_view verdictId(Verdict verdict);

struct Finding {
  const Rule* rule = nullptr;
  std::vector<std::size_t> lines;    // 1-based line numbers in the input
  std::vector<std::string> details;  // what the lines name (servers, issuers, ports), escaped
  std::size_t moreDetails = 0;       // details beyond kMaxDetails
};

struct ShownLine {
  std::size_t number = 0;
  std::string text;  // escaped, at most kMaxShownLineBytes of the line
};

struct AreaReport {
  Area area = Area::kRun;
  Verdict verdict = Verdict::kNotChecked;
  std::vector<std::size_t> lines;  // the lines of its sections
  std::vector<Finding> findings;   // problems first, then reasons it was not checked, then notes
  std::vector<ShownLine> unrecognised;
  std::size_t moreUnrecognised = 0;
  std::string absence;  // why it holds no line at all, when it does not
};

struct RunFacts {
  std::string version;  // from the BEGIN line, escaped; empty when the line is missing
  std::string date;
  bool complete = false;  // the END line is there
  std::optional<std::int64_t> lastStampMs;
  // From "Output written to": a console copy names the file; a log file names nothing.
  std::string logFile;
  bool logFileFailed = false;
  bool logFileIncomplete = false;  // a write to it failed: the closing line says so
  bool consoleCopy = false;        // the closing console lines are there
  std::size_t runs = 1;            // runs in the input; the newest is explained
};

struct Explanation {
  bool isReport = false;
  bool empty = false;  // the input holds nothing at all
  std::string notReportWhy;
  RunFacts run;
  std::vector<AreaReport> areas;  // one per area, in the order of kAreas
  const Rule* mainFault = nullptr;
  Verdict verdict = Verdict::kOk;

  const AreaReport& area(Area a) const;
  // 0: every area ok; 1: anything else in a report; 2: not a report.
  int exitStatus() const;
};

// `inputCut`: the caller stopped reading at kMaxInputBytes. `table`: the rows to judge by, the
// explainer's own unless a test hands it another.
Explanation explain(std::string_view text, bool inputCut = false,
                    std::span<const Rule> table = rules());

// The report version whose wording this explainer was made with.
std::string_view knownVersion();

}  // namespace nce
