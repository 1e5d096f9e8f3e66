// An explanation as people read it, and as support tooling reads it (--json).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "explain.h"

namespace nce {

// The version of the --json structure; raised when a field changes meaning or goes away.
inline constexpr int kJsonVersion = 1;

struct Explained {
  std::string file;  // as given on the command line ("-" for standard input), raw bytes
  Explanation explanation;
  std::string readError;  // set when the file could not be read; then nothing was explained
};

// "FILE: VERDICT; main fault ID (title)": the line per file that comes first with several.
std::string summaryLine(const Explained& e);

// The whole explanation of one file, for people.
std::string renderText(const Explained& e);

// Every file as one JSON document.
std::string renderJson(const std::vector<Explained>& all);

// JSON string contents for `text`: printable ASCII already escaped by the explainer, with the
// quote and backslash escaped once more for JSON.
std::string jsonString(std::string_view text);

}  // namespace nce
