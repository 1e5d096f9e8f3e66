// Lexical path handling and the log file's name; the file system is never consulted here.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace nc {

// Lexical cleaning: repeated separators become one, "." elements go, an inner ".." goes with
// the element before it, ".." right after the root goes, a trailing separator goes unless the
// path is the root. An empty path cleans to ".".
std::string cleanPath(std::string_view path);

// The directory part of `path` (everything before the last separator), cleaned.
std::string dirPath(std::string_view path);

// `dir` and `name` joined with one separator and cleaned.
std::string joinPath(std::string_view dir, std::string_view name);

// "lumivane-network-checker-MMDD-HHMMSSZ.log" for a UTC calendar time.
std::string logBaseName(const std::tm& utc);

// The bare `basename` when the cleaned working directory and executable directory are the same
// text, otherwise the absolute path of `basename` inside `exPath` (which must be absolute).
std::string chooseLogFileName(std::string_view exPath, std::string_view wd,
                              std::string_view basename);

}  // namespace nc
