// Text and JSON forms of an explanation. Every text from the input was escaped when it was
// read (printable ASCII only); file names given on the command line are escaped here.

#include "render.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/escape.h"

namespace nce {
namespace {

std::string_view severityId(Severity s) {
  switch (s) {
    case Severity::kProblem:
      return "problem";
    case Severity::kIncomplete:
      return "incomplete";
    case Severity::kNotChecked:
      return "not checked";
    case Severity::kNote:
      return "note";
  }
  return "?";
}

// Writes out at most eight numbers and counts the rest, so that a finding seen on very many lines
// stays readable. Ten lines come out as the first eight and then " and 2 more"; exactly eight come
// out with no tail, because the check at index 8 is reached only when a ninth number exists.
std::string lineList(const std::vector<std::size_t>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == 8) {
      out += fmt::format(" and {} more", lines.size() - i);
      break;
    }
    out += fmt::format("{}{}", i == 0 ? "" : ", ", lines[i]);
  }
  return out;
}

// Integer division cuts off and never rounds up, so a value cannot spill into the next unit: 59999
// ms is "59.9 s", 125000 ms is "2 min 5 s", and 3725000 ms is "1 h 2 min" with the seconds
// dropped.
std::string duration(std::int64_t ms) {
  if (ms < 60000) return fmt::format("{}.{} s", ms / 1000, ms % 1000 / 100);
  if (ms < 3600000) return fmt::format("{} min {} s", ms / 60000, ms % 60000 / 1000);
  return fmt::format("{} h {} min", ms / 3600000, ms % 3600000 / 60000);
}

// `text` in lines of at most `width` characters, each after `indent`.
std::string wrapped(std::string_view text, std::string_view indent, std::size_t width = 96) {
  std::string out;
  std::string line(indent);
  while (!text.empty()) {
    const std::size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    // The blank after the word goes with it. For the last word `blank` is npos, and npos + 1 would
    // wrap round to 0, remove nothing and keep the loop going for ever, hence the separate case.
    text.remove_prefix(blank == std::string_view::npos ? text.size() : blank + 1);
    // `width` counts the indent too. The first condition keeps a line that holds nothing but its
    // indent from being written out, so a word longer than the width stands whole on a line of its
    // own instead of leaving an empty line before it.
    if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line = std::string(indent);
    }
    if (line.size() > indent.size()) line += ' ';
    line += word;
  }
  // The last line is still pending here. An empty text leaves just the indent in `line`, so the
  // result is then empty.
  if (line.size() > indent.size()) out += line + "\n";
  return out;
}

// Builds the one-line head of a report from the run's facts; each part adds its own leading comma
// or semicolon, so a part that does not apply leaves no trace.
std::string runLine(const RunFacts& run) {
  std::string out = run.version.empty()
                        ? std::string("network-checker report (its BEGIN line is missing)")
                        : fmt::format("network-checker {} ({}) report", run.version, run.date);
  out += run.complete ? ", complete" : ", cut short (no END line)";
  // Without an END line the last stamp tells how far the run got, not how long it took in all,
  // hence "ran" instead of "took".
  if (run.lastStampMs) {
    out += fmt::format(", {} {}", run.complete ? "took" : "ran", duration(*run.lastStampMs));
  }
  // The order decides: a failed log file hides any name, and an incomplete one is named with that
  // remark. A console copy that names no log file falls through all the cases and gets no remark.
  if (run.logFileFailed) {
    out += "; no log file was written";
  } else if (run.logFileIncomplete) {
    out += "; log file " + run.logFile + " incomplete";
  } else if (!run.logFile.empty()) {
    out += "; log file " + run.logFile;
  } else if (!run.consoleCopy) {
    out += "; read from the log file (or a copy without the closing lines)";
  }
  return out;
}

}  // namespace

std::string advice(const Explanation& x, const Finding& f) {
  // Comes before the deferral below, so a rule without advice never gets the "nothing for this
  // yet" text. The empty result makes renderText leave out its "tell the customer" line, while
  // renderJson writes an empty "tell".
  if (f.rule->tell.empty()) return {};
  const Rule* main = x.mainFault;
  // A fault that stops most of what follows comes first: the rest may be its consequence.
  if (main != nullptr && main->first && f.rule->id != main->id &&
      f.rule->severity == Severity::kProblem && f.rule->area != Area::kRun) {
    // Reached only for a problem other than the main fault itself and outside Area::kRun. Findings
    // of the other severities keep their own advice even while such a main fault stands.
    return fmt::format(
        "nothing for this yet: it may follow from the main fault ({}). Deal with that first, then "
        "run the checker again.",
        main->title);
  }
  return std::string(f.rule->tell);
}

// Handles just the two characters that would break a JSON string. A control character or a byte
// above 0x7e would pass through unchanged, so text must be escaped before it comes here; raw bytes
// belong in jsonExact.
std::string jsonString(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A strict UTF-8 decoder that writes pure ASCII. Each turn of the loop takes one whole sequence
// or, where none is valid, a single byte, and then steps on by `len`, so decoding picks up again
// right after a bad byte.
std::string jsonExact(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // These defaults stand for a bad byte: it becomes U+FFFD and uses up one byte. They are
    // replaced only once a sequence has passed every check below.
    unsigned cp = 0xfffd;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else {
      // The sequence's length by its first byte. A continuation byte (0x80 to 0xbf) cannot start
      // one and gives 0, which leaves the defaults in place.
      const std::size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
      // The length check has to come before the inner loop, which would otherwise read past the
      // end when a name stops in the middle of a sequence. First bytes from 0xf5 up could only
      // encode values beyond U+10FFFF.
      if (n != 0 && i + n <= bytes.size() && c < 0xf5) {
        // The shift leaves the payload bits of the first byte: 0x1f for two bytes, 0x0f for three,
        // 0x07 for four. For C3 A9 this gives 3, and then 3 << 6 | 0x29 = 0xe9.
        unsigned v = c & (0x7fu >> n);
        bool ok = true;
        for (std::size_t k = 1; k < n; ++k) {
          const auto cc = static_cast<unsigned char>(bytes[i + k]);
          ok = ok && (cc & 0xc0) == 0x80;
          v = v << 6 | (cc & 0x3f);
        }
        // The smallest value that needs `n` bytes, indexed by `n`. It turns down overlong forms:
        // C0 AF decodes to 0x2f, below 0x80, so both bytes end up as U+FFFD. Surrogates (0xd800 to
        // 0xdfff) are no characters in UTF-8 and are turned down as well.
        const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && v >= least[n] && v <= 0x10ffff && (v < 0xd800 || v > 0xdfff)) {
          cp = v;
          len = n;
        }
      }
    }
    i += len;
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp >= 0x20 && cp < 0x7f) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      const unsigned v = cp - 0x10000;
      out += fmt::format("\\u{:04x}\\u{:04x}", 0xd800 + (v >> 10), 0xdc00 + (v & 0x3ff));
    }
  }
  return out;
}

// The read error is asked first because the explanation of such a file was never filled in. The
// result is also the key under which faultCounts groups files that have no main fault, so changing
// a word here changes the summaries too.
std::string_view fileVerdict(const Explained& e) {
  if (!e.readError.empty()) return "unreadable";
  if (e.explanation.isReport) return verdictId(e.explanation.verdict);
  return e.explanation.empty ? "empty" : "not a report";
}

std::string summaryLine(const Explained& e) {
  const std::string file = nc::escapeOutside(e.file);
  if (!e.readError.empty()) return fmt::format("{}: unreadable: {}", file, e.readError);
  const Explanation& x = e.explanation;
  if (!x.isReport) return fmt::format("{}: {}", file, fileVerdict(e));
  std::string out = fmt::format("{}: {}", file, verdictId(x.verdict));
  if (x.mainFault != nullptr) {
    out += fmt::format("; main fault {} ({})", x.mainFault->id, x.mainFault->title);
  }
  return out;
}

std::string renderText(const Explained& e) {
  std::string out = fmt::format("== {}\n", nc::escapeOutside(e.file));
  if (!e.readError.empty()) return out + "not read: " + e.readError + "\n";
  const Explanation& x = e.explanation;
  // For an empty input the reason stands alone, without the "not a report" in front of it.
  if (!x.isReport && x.empty) return out + x.notReportWhy + "\n";
  if (!x.isReport) return out + "not a report: " + x.notReportWhy + "\n";
  out += runLine(x.run) + "\n";
  out += fmt::format("verdict: {}", verdictId(x.verdict));
  if (x.mainFault != nullptr) {
    out += fmt::format("; main fault: {} ({})", x.mainFault->title, x.mainFault->id);
  }
  out += "\n";
  for (const AreaReport& r : x.areas) {
    // The title is padded to 16 characters so that the verdicts line up, and a problem is put in
    // capitals to stand out among them.
    out += fmt::format("\n{:<16}{}", areaTitle(r.area),
                       r.verdict == Verdict::kProblem ? "PROBLEM" : verdictId(r.verdict));
    if (!r.absence.empty()) out += " (" + r.absence + ")";
    out += "\n";
    for (const Finding& f : r.findings) {
      const std::string_view label = f.rule->severity == Severity::kProblem      ? ""
                                     : f.rule->severity == Severity::kNotChecked ? "not checked: "
                                     : f.rule->severity == Severity::kIncomplete ? "incomplete: "
                                                                                 : "note: ";
      out += fmt::format("  {}{} [{}]\n", label, f.rule->title, f.rule->id);
      std::string seen =
          "seen: line" + std::string(f.lines.size() == 1 ? " " : "s ") + lineList(f.lines);
      for (std::size_t i = 0; i < f.details.size(); ++i) {
        seen += (i == 0 ? " (" : "; ") + f.details[i];
      }
      if (f.moreDetails > 0) seen += fmt::format("; and {} more", f.moreDetails);
      if (!f.details.empty()) seen += ")";
      out += wrapped(seen, "    ");
      out += wrapped("means: " + std::string(f.rule->meaning), "    ");
      const std::string tell = advice(x, f);
      if (!tell.empty()) out += wrapped("tell the customer: " + tell, "    ");
    }
    for (const ShownLine& l : r.unrecognised) {
      out += fmt::format("  unrecognised line {}: {}\n", l.number, l.text);
    }
    if (r.moreUnrecognised > 0) {
      out += fmt::format("  and {} more unrecognised lines\n", r.moreUnrecognised);
    }
  }
  return out;
}

namespace {

constexpr std::string_view kLogPrefix = "lumivane-network-checker-";

// "MMDD-HHMMSSZ.log" right after the log file prefix in `name`'s last component, as
// "MM-DD HH:MM:SSZ"; empty when it is not a log file's name or not a calendar time.
std::string timeInName(std::string_view name) {
  // Only the last component counts, so a directory that bears the prefix does not supply a time.
  // Within that component the prefix may stand anywhere, as in a copy that was given a word in
  // front.
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::size_t at = name.find(kLogPrefix);
  if (at == std::string_view::npos) return {};
  const std::string_view t = name.substr(at + kLogPrefix.size());
  // The length is tested first because the two index checks after it rely on it. What follows the
  // Z is not looked at.
  if (t.size() < 12 || t[4] != '-' || t[11] != 'Z') return {};
  int v[5] = {};  // month, day, hour, minute, second
  // Where each pair of digits starts; the jump from 2 to 5 steps over the dash. "1231-235960Z" is
  // read as 12, 31, 23, 59 and 60.
  const std::size_t digits[] = {0, 2, 5, 7, 9};
  for (std::size_t k = 0; k < 5; ++k) {
    const char a = t[digits[k]];
    const char b = t[digits[k] + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return {};
    v[k] = (a - '0') * 10 + (b - '0');
  }
  // A second of 60 is let through, as a leap second has that number. Two digits cannot be
  // negative, so hour, minute and second need no lower bound.
  if (v[0] < 1 || v[0] > 12 || v[1] < 1 || v[1] > 31 || v[2] > 23 || v[3] > 59 || v[4] > 60) {
    return {};
  }
  return fmt::format("{:02}-{:02} {:02}:{:02}:{:02}Z", v[0], v[1], v[2], v[3], v[4]);
}

// The main faults of `all` and how many files have each, most first; a file without one
// counts under its verdict ("ok", "not a report", ...).
struct FaultCount {
  const Rule* rule = nullptr;  // null: counted by verdict
  std::string verdict;
  std::size_t count = 0;
};

// Groups the files by main fault, or by verdict where there is none, with a linear search through
// the groups found so far.
std::vector<FaultCount> faultCounts(const std::vector<Explained>& all) {
  std::vector<FaultCount> counts;
  for (const Explained& e : all) {
    const Rule* rule = e.readError.empty() ? e.explanation.mainFault : nullptr;
    const std::string verdict = rule != nullptr ? std::string() : std::string(fileVerdict(e));
    // Rules are compared by address, so this relies on equal faults pointing to the same Rule
    // object. The null check on the other side keeps a file without a main fault from matching a
    // group that has one.
    auto it = std::find_if(counts.begin(), counts.end(), [&](const FaultCount& c) {
      return rule != nullptr ? c.rule == rule : c.rule == nullptr && c.verdict == verdict;
    });
    if (it == counts.end()) {
      counts.push_back({rule, verdict, 0});
      // push_back may move the vector's storage, which makes the old iterator invalid, so it is
      // taken anew.
      it = counts.end() - 1;
    }
    ++it->count;
  }
  // Most first; ties in the order the files first showed them.
  std::stable_sort(counts.begin(), counts.end(),
                   [](const FaultCount& a, const FaultCount& b) { return a.count > b.count; });
  return counts;
}

// Empty for an unreadable file, for text that is no report, and for a report whose BEGIN line is
// missing; callers show "-" or null then.
std::string versionOf(const Explained& e) {
  return e.readError.empty() && e.explanation.isReport ? e.explanation.run.version : "";
}

}  // namespace

std::string runTime(const Explained& e) {
  std::string t = timeInName(e.file);
  // The file's own name wins. The name inside the report is the fallback, for a copy saved under
  // some other name, and is left alone when nothing was read.
  if (t.empty() && e.readError.empty()) t = timeInName(e.explanation.run.logFile);
  return t;
}

std::string renderSummary(const std::vector<Explained>& all) {
  std::vector<std::array<std::string, 5>> rows;
  // The headings are an ordinary row, so the widths below take them into account and no column
  // gets narrower than its heading.
  rows.push_back({"file", "date and time", "version", "verdict", "main fault"});
  for (const Explained& e : all) {
    const Rule* main = e.readError.empty() ? e.explanation.mainFault : nullptr;
    const std::string time = runTime(e);
    const std::string version = versionOf(e);
    rows.push_back({nc::escapeOutside(e.file), time.empty() ? "-" : time,
                    version.empty() ? "-" : version, std::string(fileVerdict(e)),
                    main != nullptr ? std::string(main->id) : "-"});
  }
  std::array<std::size_t, 5> width = {};
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // The last column is not padded, which keeps blanks off the ends of the lines.
      line += c + 1 < row.size() ? fmt::format("{:<{}}  ", row[c], width[c]) : row[c];
    }
    out += line + "\n";
  }
  out += fmt::format("\nmain faults of {} file{}:\n", all.size(), all.size() == 1 ? "" : "s");
  for (const FaultCount& c : faultCounts(all)) {
    out += c.rule != nullptr ? fmt::format("{:>6}  {} ({})\n", c.count, c.rule->id, c.rule->title)
                             : fmt::format("{:>6}  none: {}\n", c.count, c.verdict);
  }
  return out;
}

// Builds the document by hand from format strings, where a doubled brace stands for a literal one.
// Separators are written before each element except the first, so no list ends in a comma.
std::string renderJson(const std::vector<Explained>& all, bool summary) {
  std::string out = fmt::format(
      "{{\"format\":\"network-checker-explain\",\"version\":{},\"files\":[", kJsonVersion);
  const auto numbers = [](const std::vector<std::size_t>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += fmt::format("{}{}", i == 0 ? "" : ",", v[i]);
    return s + "]";
  };
  for (std::size_t k = 0; k < all.size(); ++k) {
    const Explained& e = all[k];
    const Explanation& x = e.explanation;
    out += k == 0 ? "\n" : ",\n";
    // Two forms of one name: "file" can be decoded and matched to the file, while "file_shown" is
    // the escaped form that the text output prints.
    out += fmt::format("{{\"file\":\"{}\",\"file_shown\":\"{}\"", jsonExact(e.file),
                       jsonString(nc::escapeOutside(e.file)));
    // These files get a short object with the reason and no "run" or "areas". It is closed right
    // here, so the loop must go on to the next file; readers can tell the two shapes apart by
    // "report".
    if (!e.readError.empty() || !x.isReport) {
      out += fmt::format(
          ",\"verdict\":\"{}\",\"main_fault\":null,\"report\":false,"
          "\"why\":\"{}\"}}",
          fileVerdict(e), jsonString(e.readError.empty() ? x.notReportWhy : e.readError));
      continue;
    }
    out +=
        fmt::format(",\"verdict\":\"{}\",\"main_fault\":{},\"report\":true", verdictId(x.verdict),
                    x.mainFault != nullptr ? fmt::format("\"{}\"", x.mainFault->id) : "null");
    const RunFacts& run = x.run;
    out += fmt::format(
        ",\"run\":{{\"version\":\"{}\",\"date\":\"{}\",\"complete\":{},\"duration_ms\":{},"
        "\"log_file\":{},\"log_file_failed\":{},\"console_copy\":{},\"runs\":{}}}",
        jsonString(run.version), jsonString(run.date), run.complete,
        run.lastStampMs ? fmt::format("{}", *run.lastStampMs) : "null",
        run.logFile.empty() ? "null" : fmt::format("\"{}\"", jsonString(run.logFile)),
        run.logFileFailed, run.consoleCopy, run.runs);
    out += ",\"areas\":[";
    for (std::size_t i = 0; i < x.areas.size(); ++i) {
      const AreaReport& r = x.areas[i];
      out += fmt::format("{}{{\"area\":\"{}\",\"verdict\":\"{}\",\"lines\":{}", i == 0 ? "" : ",",
                         areaId(r.area), verdictId(r.verdict), numbers(r.lines));
      // Left out altogether when there is nothing to say, unlike fields such as "log_file", which
      // are always written in a report's run and are null when empty.
      if (!r.absence.empty()) out += fmt::format(",\"absence\":\"{}\"", jsonString(r.absence));
      out += ",\"findings\":[";
      for (std::size_t j = 0; j < r.findings.size(); ++j) {
        const Finding& f = r.findings[j];
        out += fmt::format(
            "{}{{\"id\":\"{}\",\"severity\":\"{}\",\"title\":\"{}\",\"lines\":{},\"details\":[",
            j == 0 ? "" : ",", f.rule->id, severityId(f.rule->severity), jsonString(f.rule->title),
            numbers(f.lines));
        for (std::size_t d = 0; d < f.details.size(); ++d) {
          out += fmt::format("{}\"{}\"", d == 0 ? "" : ",", jsonString(f.details[d]));
        }
        out += fmt::format("],\"more_details\":{},\"meaning\":\"{}\",\"tell\":\"{}\"}}",
                           f.moreDetails, jsonString(f.rule->meaning), jsonString(advice(x, f)));
      }
      out += "],\"unrecognised\":[";
      for (std::size_t j = 0; j < r.unrecognised.size(); ++j) {
        out += fmt::format("{}{{\"line\":{},\"text\":\"{}\"}}", j == 0 ? "" : ",",
                           r.unrecognised[j].number, jsonString(r.unrecognised[j].text));
      }
      out += fmt::format("],\"more_unrecognised\":{}}}", r.moreUnrecognised);
    }
    out += "]}";
  }
  out += "\n]";
  if (summary) {
    out += ",\"summary\":{\"rows\":[";
    for (std::size_t k = 0; k < all.size(); ++k) {
      const Explained& e = all[k];
      const Rule* main = e.readError.empty() ? e.explanation.mainFault : nullptr;
      const std::string time = runTime(e);
      const std::string version = versionOf(e);
      out += fmt::format(
          "{}\n{{\"file_shown\":\"{}\",\"time\":{},\"version\":{},\"verdict\":\"{}\","
          "\"main_fault\":{}}}",
          k == 0 ? "" : ",", jsonString(nc::escapeOutside(e.file)),
          time.empty() ? "null" : fmt::format("\"{}\"", time),
          version.empty() ? "null" : fmt::format("\"{}\"", jsonString(version)), fileVerdict(e),
          main != nullptr ? fmt::format("\"{}\"", main->id) : "null");
    }
    out += "\n],\"main_faults\":[";
    const std::vector<FaultCount> counts = faultCounts(all);
    for (std::size_t k = 0; k < counts.size(); ++k) {
      const FaultCount& c = counts[k];
      // Either "main_fault" and "title" are set or "verdict" is, and the other side is null, so a
      // reader can tell a fault from a plain verdict without knowing the names.
      out += fmt::format(
          "{}{{\"main_fault\":{},\"title\":{},\"verdict\":{},\"count\":{}}}", k == 0 ? "" : ",",
          c.rule != nullptr ? fmt::format("\"{}\"", c.rule->id) : "null",
          c.rule != nullptr ? fmt::format("\"{}\"", jsonString(c.rule->title)) : "null",
          c.rule != nullptr ? "null" : fmt::format("\"{}\"", c.verdict), c.count);
    }
    out += "]}";
  }
  out += "}\n";
  return out;
}

}  // namespace nce
