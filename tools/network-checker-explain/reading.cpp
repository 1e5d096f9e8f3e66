// From a copy as people send it to the report's own lines.

#include "reading.h"

#include <algorithm>

#include "core/stamp_reading.h"

namespace nce {
namespace {

constexpr std::string_view kBegin = "BEGIN (version ";
constexpr std::string_view kLogFileError = "error: creating log file: ";
constexpr std::string_view kOutputWritten = "Output written to ";
constexpr std::string_view kLogIncomplete = "Log file incomplete: ";
constexpr std::string_view kLogPrefix = "lumivane-network-checker-";

// A wrapped line is joined back from at most this many pieces and bytes.
constexpr std::size_t kMaxJoinedPieces = 8;
constexpr std::size_t kMaxJoinedBytes = 4096;
// A terminal echoes a key typed during a wait in front of the next line: so many characters at
// most are looked past for the stamp.
constexpr std::size_t kMaxEchoed = 40;
// A line a mail client wrapped is at least this long before its break.
constexpr std::size_t kMinWrappedLength = 40;
// Runs judged apart, at most.
constexpr std::size_t kMaxRuns = 64;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  const std::size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// UTF-16 code units to UTF-8; a surrogate is kept as the three bytes it would be alone (the
// tool prints ASCII only, so whatever lies outside it is someone else's text).
std::string fromUtf16(std::string_view in, bool littleEndian) {
  std::string out;
  out.reserve(in.size() / 2);
  for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(in[littleEndian ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(in[littleEndian ? i + 1 : i]);
    appendUtf8(out, static_cast<unsigned>(hi) << 8 | lo);
  }
  return out;
}

// "lumivane-network-checker-MMDD-HHMMSSZ.log" anywhere in `text`: MMDDHHMMSS, or -1.
std::int64_t logStampIn(std::string_view text) {
  const std::size_t at = text.find(kLogPrefix);
  if (at == std::string_view::npos) return -1;
  std::string_view rest = text.substr(at + kLogPrefix.size());
  if (rest.size() < 12 || rest[4] != '-' || rest[11] != 'Z') return -1;
  std::int64_t v = 0;
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10}) {
    if (!isDigit(rest[i])) return -1;
    v = v * 10 + (rest[i] - '0');
  }
  return v;
}

// Whether run `a` is older than run `b`. The log file names date runs to the second (without a
// year: a December run is older than a January one); failing that, a reply quotes the older run
// more deeply; failing that, a later version is a later run; failing that, a log file holds its
// runs in the order they ran.
bool older(const Run& a, const Run& b) {
  if (a.logStamp >= 0 && b.logStamp >= 0 && a.logStamp != b.logStamp) {
    constexpr std::int64_t kHalfYear = 6 * 100000000LL;  // six months in MMDDHHMMSS
    const std::int64_t d = b.logStamp - a.logStamp;
    return d > 0 ? d < kHalfYear : -d >= kHalfYear;
  }
  if (a.quoteDepth != b.quoteDepth) return a.quoteDepth > b.quoteDepth;
  if (!a.date.empty() && !b.date.empty() && a.date != b.date) return a.date < b.date;
  return a.first < b.first;
}

}  // namespace

std::string normalised(std::string_view input) {
  std::string utf16;
  if (input.starts_with("\xff\xfe") || input.starts_with("\xfe\xff")) {
    utf16 = fromUtf16(input.substr(2), input[0] == '\xff');
    input = utf16;
  }
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
    } else if (c == '\t') {
      out += ' ';
    } else if (input.substr(i).starts_with("\xc2\xa0")) {  // U+00A0, from HTML mail
      out += ' ';
      ++i;
    } else if (input.substr(i).starts_with("\xef\xbb\xbf")) {  // U+FEFF, a byte-order mark
      i += 2;
    } else if (c == '\xa0') {  // the same blank in Latin-1; the tool never prints such a byte
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool isFixedHeader(std::string_view m) {
  return m == "NETWORK CHECK" || m == "CAPTIVE PORTAL CHECK" || m == "REGION CHECK" ||
         m == "NETWORK TIME SYNCHRONIZATION";
}

Reading::Reading(std::string_view input) : text_(normalised(input.substr(0, kMaxInputBytes))) {
  empty_ = trimmed(std::string_view(text_)).find_first_not_of('\n') == std::string_view::npos;
  split();
  findRuns();
}

namespace {

// Strips the mail quote marks ("> ", "> > ", ">>") in front of a line; counts them in `depth`.
std::string_view unquoted(std::string_view raw, unsigned& depth) {
  while (true) {
    const std::size_t at = raw.find_first_not_of(' ');
    if (at == std::string_view::npos || raw[at] != '>') return raw;
    raw.remove_prefix(at + 1);
    if (raw.starts_with(' ')) raw.remove_prefix(1);
    ++depth;
  }
}

// The width a terminal or mail program cut long lines at, in the middle of words, or 0 when the
// lines were wrapped at blanks (or not at all). A hard cut leaves every wrapped piece of the
// report's lines exactly as long as the width, and no line longer. A wrap at blanks leaves
// pieces of all lengths, though where the report's lines share one shape many pieces can have
// the same length; the lines it did not wrap are then longer. Only the report's own lines and
// their pieces count: the text of a mail around it is wrapped by rules of its own.
std::size_t hardWrapWidth(std::string_view text) {
  std::vector<std::size_t> heads;
  std::string_view rest = text;
  std::string_view previous;
  // Whether the previous line is a stamped line or a piece of one, which a line without a stamp
  // right after it may continue.
  bool previousInReport = false;
  // A hard cut leaves no line of the report longer than its width.
  std::size_t longest = 0;
  while (!rest.empty() && heads.size() < kMaxLines) {
    const std::size_t nl = rest.find('\n');
    const std::string_view raw = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    unsigned depth = 0;
    const std::string_view body = unquoted(raw, depth);
    // The closing lines are the report's too, and name the log file: long enough to be cut.
    const std::string_view t = trimmed(body);
    const bool stamped = nc::readStamp(body).has_value() || t.starts_with("Output written to") ||
                         t.starts_with("Log file incomplete:");
    const bool piece =
        !stamped && !t.empty() && previousInReport && previous.size() >= kMinWrappedLength;
    if (piece) heads.push_back(previous.size());
    if (stamped || piece) longest = std::max(longest, raw.size());
    previousInReport = stamped || piece;
    previous = raw;
  }
  if (heads.size() < 3) return 0;
  std::sort(heads.begin(), heads.end());
  std::size_t best = 0;
  std::size_t bestCount = 0;
  for (std::size_t i = 0; i < heads.size();) {
    std::size_t j = i;
    while (j < heads.size() && heads[j] == heads[i]) ++j;
    if (j - i > bestCount) {
      best = heads[i];
      bestCount = j - i;
    }
    i = j;
  }
  return bestCount >= 3 && bestCount * 10 >= heads.size() * 8 && longest <= best ? best : 0;
}

}  // namespace

void Reading::split() {
  const std::size_t hardWidth = hardWrapWidth(text_);
  std::size_t number = 0;
  std::string_view rest = text_;
  // The stamped line wrapped pieces are joined to, and its pieces so far, each with whether a
  // blank stood at its break (a wrap at blanks takes the blank; a hard cut keeps whatever was
  // there).
  std::size_t head = SIZE_MAX;
  std::vector<std::pair<std::string_view, bool>> pieces;
  std::size_t lastRawLength = 0;
  bool lastEndsBlank = false;
  // Whether the head reads as the first piece of a line however short it is: a wrap at blanks
  // keeps the blank at the end of the piece (right after the stamp it leaves the stamp and the
  // line's indent alone, where the tool's empty line has one blank after the stamp), and a
  // header whose host list went to the next line ends in its colon. The lines the tool prints
  // with a blank at the end are followed by a stamped line in the run, never by typed text: the
  // waits come after headers and address lines.
  bool headOpen = false;
  // The head's length as it stands in the copy, quote marks aside: its stamp's width and the
  // line's indent count, as they do for the program that wrapped it.
  std::size_t headWidth = 0;
  const auto stampedKind = [](std::string_view m) {
    return m.empty()                      ? LineKind::kSeparator
           : m.starts_with(kBegin)        ? LineKind::kBegin
           : m == "END"                   ? LineKind::kEnd
           : m.starts_with(kLogFileError) ? LineKind::kLogFileError
                                          : LineKind::kStamped;
  };
  const auto plainKind = [](std::string_view m) {
    return m.empty()                       ? LineKind::kBlank
           : m.starts_with(kOutputWritten) ? LineKind::kOutputWritten
           : m.starts_with(kLogIncomplete) ? LineKind::kLogIncomplete
           : m == "Press enter to exit"    ? LineKind::kPressEnter
                                           : LineKind::kText;
  };
  // Whether the head is one of the closing lines, which have no stamp.
  bool headPlain = false;
  const auto flush = [&] {
    if (pieces.empty()) return;
    ReportLine& h = lines_[head];
    std::string whole(h.message);
    for (const auto& [piece, blank] : pieces) {
      if (blank && !whole.empty()) whole += ' ';
      whole += piece;
    }
    joined_.push_back(std::move(whole));
    h.message = joined_.back();
    h.kind = headPlain ? plainKind(h.message) : stampedKind(h.message);
    h.joined = true;
    pieces.clear();
  };
  while (!rest.empty()) {
    if (lines_.size() == kMaxLines) {
      cut_ = true;
      break;
    }
    const std::size_t nl = rest.find('\n');
    std::string_view raw = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    ReportLine line;
    line.number = ++number;
    line.cutOff = nl == std::string_view::npos;
    const std::size_t rawLength = raw.size();
    // A copy quoted in an email reply; no report line begins with '>'.
    raw = unquoted(raw, line.quoteDepth);
    auto stamp = nc::readStamp(raw);
    // A key typed during a wait, echoed by the terminal in front of the next line.
    for (std::size_t at = 1; !stamp && at < std::min(raw.size(), kMaxEchoed); ++at) {
      if (raw[at - 1] != ' ' || !isDigit(raw[at])) continue;
      if (auto s = nc::readStamp(raw.substr(at))) {
        stamp = nc::LineStamp{s->ms, s->messageAt + at};
        line.echoed = true;
      }
    }
    if (stamp) {
      flush();
      line.ms = stamp->ms;
      line.message = trimmed(raw.substr(stamp->messageAt));
      const std::string_view m = line.message;
      line.kind = stampedKind(m);
      const bool indentOnly = m.empty() && raw.size() > stamp->messageAt;
      headOpen = indentOnly || (!m.empty() && (m.ends_with(':') || raw.ends_with(' ')));
      headWidth = raw.size();
      headPlain = false;
      head = line.kind == LineKind::kStamped || line.kind == LineKind::kLogFileError || indentOnly
                 ? lines_.size()
                 : SIZE_MAX;
      if (head != SIZE_MAX && isFixedHeader(m)) head = SIZE_MAX;
      lastRawLength = rawLength;
      lastEndsBlank = raw.ends_with(' ');
      lines_.push_back(line);
      continue;
    }
    const std::string_view m = trimmed(raw);
    line.message = m;
    line.kind = plainKind(m);
    // An email client may wrap a long report line: a line without a stamp right after a long
    // stamped one, quoted alike, is its rest (the tool never prints one there). Only a few
    // pieces are joined, each line once, so joining stays cheap whatever the input.
    if (line.kind == LineKind::kText && head != SIZE_MAX &&
        head + pieces.size() + 1 == lines_.size() && lines_[head].quoteDepth == line.quoteDepth &&
        pieces.size() < kMaxJoinedPieces) {
      std::size_t bytes = lines_[head].message.size() + m.size() + 1;
      for (const auto& piece : pieces) bytes += piece.first.size() + 1;
      if (bytes <= kMaxJoinedBytes &&
          (!pieces.empty() || headOpen || headWidth >= kMinWrappedLength)) {
        const bool cutInWord =
            hardWidth != 0 && lastRawLength == hardWidth && !lastEndsBlank && !raw.starts_with(' ');
        pieces.emplace_back(m, !cutInWord);
        lastRawLength = rawLength;
        lastEndsBlank = raw.ends_with(' ');
        line.kind = LineKind::kBlank;  // now part of the line before it
        line.continuation = true;
        line.message = {};
        lines_.push_back(line);
        continue;
      }
    }
    flush();
    head = SIZE_MAX;
    // The closing lines name the log file, which makes them long: a narrow window or a mail
    // program wraps them too, at the latest right after their first words.
    const auto closing = [&](std::string_view prefix) {
      prefix.remove_suffix(1);  // its blank, which the wrap may have taken
      return m.starts_with(prefix);
    };
    // Whole, they end in the log file's name, or in what the file holds.
    const bool whole =
        closing(kOutputWritten) ? m.ends_with(".log") : m.ends_with(" lines") || m.ends_with(')');
    if (!whole && (closing(kOutputWritten) || closing(kLogIncomplete))) {
      head = lines_.size();
      headOpen = true;
      headPlain = true;
      headWidth = raw.size();
      lastRawLength = rawLength;
      lastEndsBlank = raw.ends_with(' ');
    }
    lines_.push_back(line);
  }
  flush();
}

void Reading::findRuns() {
  // A run starts at each BEGIN line; a copy whose head was lost starts at its first section
  // header; the log file's failure line (and its wrapped rest) right before BEGIN belongs to it.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < lines_.size() && starts.size() < kMaxRuns; ++i) {
    if (lines_[i].kind == LineKind::kBegin) starts.push_back(i);
  }
  if (starts.empty()) {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const ReportLine& l = lines_[i];
      if (l.kind != LineKind::kStamped) continue;
      const std::string_view m = l.message;
      if (isFixedHeader(m) || m.starts_with("MQTT CONNECTION: ") ||
          m.starts_with("API CONNECTION: ") || m.starts_with("FIRMWARE DOWNLOAD CONNECTION: ")) {
        starts.push_back(i);
        break;
      }
    }
  }
  for (std::size_t k = 0; k < starts.size(); ++k) {
    Run run;
    run.first = starts[k];
    run.quoteDepth = lines_[starts[k]].quoteDepth;
    // The line before BEGIN may have been wrapped: its pieces lie between.
    std::size_t prev = run.first;
    while (prev > 0 && lines_[prev - 1].continuation) --prev;
    if (prev > 0 && lines_[prev - 1].kind == LineKind::kLogFileError) run.first = prev - 1;
    const std::size_t next = k + 1 < starts.size() ? starts[k + 1] : lines_.size();
    run.end = next;
    // The run ends with its console's closing lines, when they are there.
    for (std::size_t i = starts[k]; i < next; ++i) {
      const ReportLine& l = lines_[i];
      if (l.kind == LineKind::kBegin && i == starts[k]) {
        std::string_view v = l.message.substr(kBegin.size());
        const std::size_t blank = v.find(' ');
        run.version = v.substr(0, blank);
        if (blank != std::string_view::npos) {
          std::string_view date = v.substr(blank + 1);
          if (date.ends_with(")")) date.remove_suffix(1);
          run.date = date;
        }
      }
      if (l.kind == LineKind::kOutputWritten && run.logStamp < 0) {
        run.logFile = l.message.substr(kOutputWritten.size());
        run.logStamp = logStampIn(run.logFile);
      }
      if (l.kind == LineKind::kLogIncomplete && run.logStamp < 0) {
        const std::string_view rest = l.message.substr(kLogIncomplete.size());
        run.logFile = rest.substr(0, rest.find(": "));
        run.logStamp = logStampIn(run.logFile);
      }
      if (l.kind == LineKind::kPressEnter) {
        run.end = i + 1;
        break;
      }
    }
    if (k > 0 && runs_.back().end > run.first) runs_.back().end = run.first;
    runs_.push_back(run);
  }
  newest_ = runs_.size();
  for (std::size_t k = 0; k < runs_.size(); ++k) {
    if (newest_ == runs_.size() || older(runs_[newest_], runs_[k])) newest_ = k;
  }
}

}  // namespace nce
