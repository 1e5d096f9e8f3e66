// An explanation as people read it, and as support tooling reads it (--json).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "explain.h"

namespace nce {

// The version of the --json structure; raised when a field changes meaning or goes away.
inline constexpr int kJsonVersion = 2;

struct Explained {
  std::string file;  // as given on the command line ("-" for standard input), raw bytes
  Explanation explanation;
  std::string readError;  // set when the file could not be read; then nothing was explained
};

// "FILE: VERDICT; main fault ID (title)": the line per file that comes first with several.
std::string summaryLine(const Explained& e);

// The whole explanation of one file, for people.
std::string renderText(const Explained& e);

// Every file as one JSON document; with `summary`, the table of renderSummary inside it too.
std::string renderJson(const std::vector<Explained>& all, bool summary = false);

// The date and time of the run, from a log file's name
// ("lumivane-network-checker-MMDD-HHMMSSZ.log": "MM-DD HH:MM:SSZ"): the file's own name, else the
// log file the report names. Empty when neither gives one.
std::string runTime(const Explained& e);

// One row per file (file, date and time, version, verdict, main fault), then how many files
// have each main fault: a day's reports at a glance.
std::string renderSummary(const std::vector<Explained>& all);

// JSON string contents for raw bytes, exactly (UTF-8 as \u escapes; a byte that is no UTF-8 as
// U+FFFD), so that a file name can be matched back.
std::string jsonExact(std::string_view bytes);

// What to tell the customer for `f`: its row's advice, or, while a fault that stops most of
// what follows is the main fault, to deal with that first.
std::string advice(const Explanation& x, const Finding& f);

// JSON string contents for `text`: printable ASCII already escaped by the explainer, with the
// quote and backslash escaped once more for JSON.
std::string jsonString(std::string_view text);

}  // namespace nce
