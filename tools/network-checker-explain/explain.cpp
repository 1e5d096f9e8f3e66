// From report lines to findings: each line is placed by its shape into a section and a subject,
// and the rule table names what its cause words mean.

#include "explain.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <set>

#include "core/escape.h"

#ifndef NCE_KNOWN_VERSION
#define NCE_KNOWN_VERSION "1.0.9"
#endif

namespace nce {
namespace {

constexpr std::string_view kBegin = "BEGIN (version ";

// A wrapped line is joined back from at most this many pieces and bytes.
constexpr std::size_t kMaxJoinedPieces = 8;
constexpr std::size_t kMaxJoinedBytes = 4096;

struct Line {
  std::size_t number = 0;
  bool stamped = false;
  bool continuation = false;  // the rest of the line before, joined to it
  bool cutOff = false;        // the input's last line, without its line end: a run cut there
  std::int64_t ms = 0;
  std::string_view message;  // after the stamp and its blank; the whole line when unstamped
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` digits (0 for "one to nine") at `at`.
std::optional<std::int64_t> digits(std::string_view s, std::size_t& at, std::size_t count) {
  const std::size_t start = at;
  const std::size_t most = count == 0 ? 9 : count;
  std::int64_t v = 0;
  while (at < s.size() && isDigit(s[at]) && at - start < most) v = v * 10 + (s[at++] - '0');
  if (at == start || (count != 0 && at - start != count)) return std::nullopt;
  if (at < s.size() && isDigit(s[at])) return std::nullopt;
  return v;
}

bool take(std::string_view s, std::size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

// The elapsed stamp in any of its four forms, with the blanks in front of it lost or not; the
// message is what follows its one trailing blank (a pasted copy may have lost that blank on a
// separator line).
std::optional<Line> stamped(std::string_view raw) {
  std::size_t at = raw.find_first_not_of(" \t");
  if (at == std::string_view::npos) return std::nullopt;
  const auto first = digits(raw, at, 0);
  if (!first) return std::nullopt;
  std::int64_t ms = 0;
  if (take(raw, at, 'd')) {
    if (!take(raw, at, ' ')) return std::nullopt;
    const auto h = digits(raw, at, 2);
    if (!h || !take(raw, at, ':')) return std::nullopt;
    const auto m = digits(raw, at, 2);
    if (!m || !take(raw, at, ':')) return std::nullopt;
    const auto sec = digits(raw, at, 2);
    if (!sec || !take(raw, at, '.')) return std::nullopt;
    const auto milli = digits(raw, at, 3);
    if (!milli) return std::nullopt;
    ms = (((*first * 24 + *h) * 60 + *m) * 60 + *sec) * 1000 + *milli;
  } else if (take(raw, at, ':')) {
    const auto second = digits(raw, at, 2);
    if (!second) return std::nullopt;
    if (take(raw, at, ':')) {
      const auto third = digits(raw, at, 2);
      if (!third || !take(raw, at, '.')) return std::nullopt;
      const auto milli = digits(raw, at, 3);
      if (!milli) return std::nullopt;
      ms = ((*first * 60 + *second) * 60 + *third) * 1000 + *milli;
    } else {
      if (!take(raw, at, '.')) return std::nullopt;
      const auto milli = digits(raw, at, 3);
      if (!milli) return std::nullopt;
      ms = (*first * 60 + *second) * 1000 + *milli;
    }
  } else {
    if (!take(raw, at, '.')) return std::nullopt;
    const auto milli = digits(raw, at, 3);
    if (!milli) return std::nullopt;
    ms = *first * 1000 + *milli;
  }
  Line line;
  line.stamped = true;
  line.ms = ms;
  if (at == raw.size()) return line;
  if (raw[at] != ' ') return std::nullopt;
  line.message = raw.substr(at + 1);
  return line;
}

std::string_view trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

std::optional<Area> sectionOf(std::string_view message) {
  if (message == "NETWORK CHECK") return Area::kLocalNetwork;
  if (message == "CAPTIVE PORTAL CHECK") return Area::kCaptivePortal;
  if (message == "REGION CHECK") return Area::kRegion;
  if (message == "NETWORK TIME SYNCHRONIZATION") return Area::kTime;
  if (startsWith(message, "MQTT CONNECTION: ")) return Area::kMqtt;
  if (startsWith(message, "API CONNECTION: ")) return Area::kApi;
  if (startsWith(message, "FIRMWARE DOWNLOAD CONNECTION: ")) return Area::kFirmware;
  return std::nullopt;
}

// A line placed: the area it counts for, and what the rules are asked about it.
struct Observation {
  std::size_t line = 0;
  Area area = Area::kRun;
  Subject subject = Subject::kRunCut;
  std::string_view cause;
  std::string detail;  // escaped
};

// "lookup NAME on SERVER: CAUSE" anywhere in `text`: the part from "lookup" on, and what to
// show of it ("NAME via SERVER").
std::optional<std::pair<std::string_view, std::string>> lookupIn(std::string_view text) {
  // "lookup" followed by a name and then " on " or ": " (not "lookup returned ...").
  std::size_t at = 0;
  std::string_view part;
  while ((at = text.find("lookup ", at)) != std::string_view::npos) {
    const std::string_view rest = text.substr(at + 7);
    const std::size_t end = rest.find_first_of(" :");
    if (end != 0 && end != std::string_view::npos &&
        (rest.substr(end).starts_with(" on ") || rest.substr(end).starts_with(": "))) {
      part = text.substr(at);
      break;
    }
    at += 7;
  }
  if (part.empty()) return std::nullopt;
  std::string_view rest = part.substr(7);
  const std::size_t colon = rest.find(": ");
  std::string_view head = rest.substr(0, colon);
  const std::size_t on = head.find(" on ");
  std::string detail;
  if (on == std::string_view::npos) {
    detail = nc::escapeBounded(head, 120);
  } else {
    // Two details: the server, then the name (the server is named once per finding).
    detail = "server " + nc::escapeBounded(head.substr(on + 4), 80) + "\n" +
             nc::escapeBounded(head.substr(0, on), 120);
  }
  return std::pair{part, detail};
}

// The issuer a TLS line names, for the finding: `issuer "X"`.
std::string issuerIn(std::string_view cause) {
  const std::size_t at = cause.find("issuer \"");
  if (at == std::string_view::npos) return {};
  const std::string_view rest = cause.substr(at + 8);
  const std::size_t end = rest.find('"');
  return "issuer " + nc::escapeBounded(rest.substr(0, end), 160);
}

std::vector<std::string_view> splitList(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const std::size_t comma = list.find(", ");
    out.push_back(trimmed(list.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 2);
  }
  return out;
}

class Explainer {
 public:
  Explainer(std::string_view text, bool inputCut) : text_(text), inputCut_(inputCut) {}

  Explanation run() {
    splitLines();
    Explanation out;
    for (const Area a : kAreas) {
      AreaReport r;
      r.area = a;
      out.areas.push_back(std::move(r));
    }
    const std::size_t start = findStart();
    if (start == lines_.size()) {
      out.notReportWhy = "no line of a network-checker report (no stamped BEGIN line or section)";
      return out;
    }
    out.isReport = true;
    walk(start, out);
    decide(out);
    return out;
  }

 private:
  void splitLines() {
    std::size_t number = 0;
    std::string_view rest = text_;
    while (!rest.empty()) {
      if (lines_.size() == kMaxLines) {
        inputCut_ = true;
        break;
      }
      const std::size_t nl = rest.find('\n');
      std::string_view raw = rest.substr(0, nl);
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
      while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      // A copy quoted in an email reply ("> "); no report line begins with '>'.
      while (!raw.empty() && raw.front() == '>') {
        raw.remove_prefix(raw.starts_with("> ") ? 2 : 1);
      }
      ++number;
      Line line;
      if (auto s = stamped(raw)) {
        line = *s;
      } else {
        line.message = raw;
        line.continuation = continues(raw);
      }
      line.number = number;
      line.cutOff = nl == std::string_view::npos;
      lines_.push_back(line);
    }
  }

  // An email client may wrap a long report line: a line without a stamp right after a stamped
  // one is its rest (the tool never prints one there), joined back with a blank. Only a few
  // short pieces are joined, so joining stays cheap whatever the input.
  bool continues(std::string_view raw) {
    const std::string_view m = trimmed(raw);
    if (m.empty() || startsWith(m, "Output written to ") || m == "Press enter to exit")
      return false;
    std::size_t at = lines_.size();
    while (at > 0 && lines_[at - 1].continuation) --at;
    if (at == 0 || lines_.size() - at >= kMaxJoinedPieces) return false;
    Line& head = lines_[at - 1];
    const std::string_view headText = trimmed(head.message);
    if (!head.stamped || headText.empty() || headText == "END") return false;
    if (head.message.size() + m.size() + 1 > kMaxJoinedBytes) return false;
    joined_.push_back(std::string(head.message) + " " + std::string(m));
    head.message = joined_.back();
    return true;
  }

  // The last BEGIN line (and the log file's failure line right before it); failing that, the
  // first section header, for a copy whose head was lost.
  std::size_t findStart() {
    std::size_t begin = lines_.size();
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].stamped && startsWith(trimmed(lines_[i].message), kBegin)) {
        if (begin != lines_.size()) ++earlierRuns_;
        begin = i;
      }
    }
    if (begin == lines_.size()) {
      for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].stamped && sectionOf(trimmed(lines_[i].message))) return i;
      }
      return begin;
    }
    if (begin > 0 && lines_[begin - 1].stamped &&
        startsWith(trimmed(lines_[begin - 1].message), "error: creating log file: ")) {
      return begin - 1;
    }
    return begin;
  }

  void add(Area area, Subject subject, std::size_t line, std::string_view cause = {},
           std::string detail = {}) {
    observations_.push_back(Observation{line, area, subject, cause, std::move(detail)});
  }

  void unplaced(Explanation& out, Area area, const Line& line) {
    AreaReport& r = out.areas[static_cast<std::size_t>(area)];
    if (r.unrecognised.size() == kMaxShownLines) {
      ++r.moreUnrecognised;
      return;
    }
    std::string_view raw = line.message;
    r.unrecognised.push_back(ShownLine{line.number, nc::escapeBounded(raw, kMaxShownLineBytes)});
  }

  void walk(std::size_t start, Explanation& out) {
    RunFacts& run = out.run;
    std::optional<Area> section;
    std::set<Area> seen;
    bool gatewayFailed = false;
    bool ended = false;   // END seen
    bool closed = false;  // "Press enter to exit" seen
    std::vector<std::size_t> outside;
    for (std::size_t i = 0; i < start; ++i) {
      if (!trimmed(lines_[i].message).empty()) outside.push_back(lines_[i].number);
    }
    for (std::size_t i = start; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      const std::string_view m = trimmed(line.message);
      if (line.continuation) continue;
      if (closed) {
        if (!m.empty()) outside.push_back(line.number);
        continue;
      }
      if (!line.stamped) {
        if (m.empty()) continue;
        if (startsWith(m, "Output written to ")) {
          run.logFile = nc::escapeBounded(m.substr(18), kMaxShownLineBytes);
          run.consoleCopy = true;
          continue;
        }
        if (m == "Press enter to exit") {
          run.consoleCopy = true;
          closed = true;
          continue;
        }
        if (ended) {
          outside.push_back(line.number);
          continue;
        }
        unplaced(out, section.value_or(Area::kRun), line);
        continue;
      }
      if (ended) {
        outside.push_back(line.number);
        continue;
      }
      run.lastStampMs = line.ms;
      if (m.empty()) continue;  // a separator
      if (startsWith(m, kBegin)) {
        const std::string_view v = m.substr(kBegin.size());
        const std::size_t blank = v.find(' ');
        std::string_view date = blank == std::string_view::npos ? "" : v.substr(blank + 1);
        if (date.ends_with(")")) date.remove_suffix(1);
        run.version = nc::escapeBounded(v.substr(0, blank), 40);
        run.date = nc::escapeBounded(date, 40);
        out.areas[0].lines.push_back(line.number);
        if (v.substr(0, blank) != knownVersion()) {
          add(Area::kRun, Subject::kForeignVersion, line.number, {}, run.version);
        }
        continue;
      }
      if (m == "END") {
        run.complete = true;
        ended = true;
        out.areas[0].lines.push_back(line.number);
        continue;
      }
      if (startsWith(m, "error: creating log file: ")) {
        run.logFileFailed = true;
        out.areas[0].lines.push_back(line.number);
        add(Area::kRun, Subject::kLogFileError, line.number, m,
            nc::escapeBounded(m.substr(26), kMaxShownLineBytes));
        continue;
      }
      if (const auto header = sectionOf(m)) {
        section = *header;
        seen.insert(*header);
        out.areas[static_cast<std::size_t>(*header)].lines.push_back(line.number);
        if (*header == Area::kMqtt || *header == Area::kApi || *header == Area::kFirmware) {
          currentNames_ = m.substr(m.find(": ") + 2);
        }
        continue;
      }
      if (!section) {
        unplaced(out, Area::kRun, line);
        continue;
      }
      out.areas[static_cast<std::size_t>(*section)].lines.push_back(line.number);
      // A line the run (or a log file's size limit) cut in the middle says nothing of its own:
      // the run's verdict says it was cut.
      if (line.cutOff) continue;
      if (!place(*section, m, line, gatewayFailed)) unplaced(out, *section, line);
    }
    if (!run.complete) add(Area::kRun, Subject::kRunCut, lines_.back().number);
    if (earlierRuns_ > 0) add(Area::kRun, Subject::kManyRuns, start + 1);
    if (inputCut_) add(Area::kRun, Subject::kInputCut, lines_.back().number);
    for (const std::size_t n : outside) add(Area::kRun, Subject::kOutsideReport, n);
    seen_ = seen;
    addressesForAll();
  }

  // Places one line of a section; false when its shape is not one the section prints.
  bool place(Area section, std::string_view m, const Line& line, bool& gatewayFailed) {
    const std::size_t n = line.number;
    switch (section) {
      case Area::kLocalNetwork: {
        if (startsWith(m, "Default gateway:")) {
          // No gateway named: no interface can hold it either, the same fault.
          gatewayFailed = trimmed(m.substr(16)) == "0.0.0.0";
          add(section, Subject::kGateway, n, trimmed(m.substr(16)));
          return true;
        }
        if (startsWith(m, "error: getting default gateway: ")) {
          gatewayFailed = true;
          add(section, Subject::kGatewayError, n, m.substr(32));
          return true;
        }
        if (m == "error: could not identify in-use network interface") {
          // Without a gateway no interface can hold it: the same fault.
          add(section, gatewayFailed ? Subject::kGatewayError : Subject::kNoInterface, n, m);
          return true;
        }
        if (startsWith(m, "error: getting network interfaces: ")) {
          add(section, Subject::kInterfacesError, n, m);
          return true;
        }
        if (startsWith(m, "Interface:") || startsWith(m, "IP:") || startsWith(m, "Subnet mask:")) {
          return true;
        }
        // The listing: "NAME : ADDR/LEN [ADDR/MASK]".
        return m.find(" : ") != std::string_view::npos && m.ends_with("]");
      }
      case Area::kCaptivePortal: {
        if (!startsWith(m, "http://") && !startsWith(m, "https://")) return false;
        if (m.ends_with(" [OK]")) return true;
        const std::size_t err = m.find(": error: ");
        if (err == std::string_view::npos) return false;
        const std::string_view cause = m.substr(err + 9);
        const std::string url = nc::escapeBounded(m.substr(0, err), 160);
        captive_.push_back(Observation{n, section, Subject::kCaptiveError, cause, url});
        lookup(n, cause);
        return true;
      }
      case Area::kRegion: {
        if (startsWith(m, "Answers:")) {
          add(section, Subject::kRegionAnswers, n, trimmed(m.substr(8)),
              nc::escapeBounded(trimmed(m.substr(8)), 40));
          return true;
        }
        if (!startsWith(m, "error: ")) return false;
        const std::string_view cause = m.substr(7);
        add(section, Subject::kRegionError, n, cause, nc::escapeBounded(cause, 160));
        lookup(n, cause);
        return true;
      }
      case Area::kTime: {
        const std::size_t colon = m.find(": ");
        if (colon == std::string_view::npos || m.find(' ') < colon) return false;
        const std::string_view rest = m.substr(colon + 2);
        if (rest == "[OK]") return true;
        if (!startsWith(rest, "error: ")) return false;
        const std::string_view cause = rest.substr(7);
        add(section, Subject::kTimeError, n, cause, nc::escapeBounded(m.substr(0, colon), 120));
        lookup(n, cause);
        return true;
      }
      case Area::kMqtt:
      case Area::kApi:
      case Area::kFirmware:
        return placeProbe(section, m, n);
      default:
        return false;
    }
  }

  bool placeProbe(Area section, std::string_view m, std::size_t n) {
    if (startsWith(m, "servers: ") || startsWith(m, "brokers: ")) {
      const auto addrs = splitList(m.substr(9));
      serverLists_.push_back(
          {n, std::string(currentNames_), std::vector<std::string>(addrs.begin(), addrs.end())});
      for (const std::string_view a : addrs) {
        if (a == "0.0.0.0" || startsWith(a, "127.")) {
          add(Area::kDns, Subject::kSinkholeAddress, n, {},
              nc::escapeBounded(currentNames_, 120) + " -> " + nc::escapeBounded(a, 40));
        }
      }
      return true;
    }
    if (startsWith(m, "error: DNS A record fetch for '")) {
      const std::string_view rest = m.substr(31);
      const std::size_t q = rest.find("': ");
      if (q == std::string_view::npos) return false;
      add(section, Subject::kServiceLookup, n, rest.substr(q + 3),
          nc::escapeBounded(rest.substr(0, q), 120));
      lookup(n, rest.substr(q + 3));
      return true;
    }
    const bool tcp = startsWith(m, "TCP connect ");
    const bool tls = startsWith(m, "SSL connect ");
    if (!tcp && !tls) return false;
    const std::string_view rest = m.substr(12);
    const std::size_t colon = rest.find(": ");
    if (colon == std::string_view::npos) return false;
    const std::string_view target = rest.substr(0, colon);
    const std::string_view outcome = rest.substr(colon + 2);
    if (outcome == "[OK]") {
      if (section == Area::kFirmware) firmwarePassed_.push_back(n);
      return true;
    }
    // A TLS probe that could not connect repeats the connect's failure.
    const bool connectFailed = tcp || startsWith(outcome, "dial tcp");
    std::string detail = nc::escapeBounded(target, 160);
    if (!connectFailed) {
      const std::string issuer = issuerIn(outcome);
      if (!issuer.empty()) detail += ", " + issuer;
    }
    add(section, connectFailed ? Subject::kTcp : Subject::kTls, n, outcome, std::move(detail));
    return true;
  }

  void lookup(std::size_t n, std::string_view cause) {
    if (auto found = lookupIn(cause)) {
      lookups_.push_back(
          Observation{n, Area::kDns, Subject::kLookup, found->first, std::move(found->second)});
    }
  }

  // Every service section that listed addresses got one and the same single address: the DNS
  // answers every name alike.
  void addressesForAll() {
    if (serverLists_.size() < 3) return;
    const auto& first = serverLists_.front().addresses;
    if (first.size() != 1) return;
    for (const auto& list : serverLists_) {
      if (list.addresses != first) return;
    }
    for (const auto& list : serverLists_) {
      add(Area::kDns, Subject::kOneAddressForAll, list.line, {},
          nc::escapeBounded(list.names, 120) + " -> " + nc::escapeBounded(first.front(), 40));
    }
  }

  // Rows that share an id are two shapes of one fault: one finding, worded by the first.
  void record(Explanation& out, const Observation& o, const Rule* rule) {
    const Area area = perService(o.subject) ? o.area : rule->area;
    AreaReport& r = out.areas[static_cast<std::size_t>(area)];
    auto it = std::find_if(r.findings.begin(), r.findings.end(),
                           [&](const Finding& f) { return f.rule->id == rule->id; });
    if (it == r.findings.end()) {
      Finding f;
      f.rule = rule;
      r.findings.push_back(std::move(f));
      it = r.findings.end() - 1;
    }
    if (it->lines.empty() || it->lines.back() != o.line) it->lines.push_back(o.line);
    // Several details are separated by a line feed, which no escaped text holds.
    std::string_view rest = o.detail;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      const std::string_view detail = rest.substr(0, nl);
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
      if (std::find(it->details.begin(), it->details.end(), detail) != it->details.end()) continue;
      if (it->details.size() < kMaxDetails) {
        it->details.emplace_back(detail);
      } else {
        ++it->moreDetails;
      }
    }
  }

  void apply(Explanation& out, const Observation& o, Subject subject) {
    if (const Rule* rule = findRule(subject, o.cause)) {
      record(out, o, rule);
      return;
    }
    // A default gateway that names one is simply the address.
    if (subject == Subject::kGateway || subject == Subject::kRegionAnswers) return;
    unplaced(out, o.area, lines_[o.line - 1]);
  }

  void decide(Explanation& out) {
    bool dnsSilent = false;
    for (const Observation& o : lookups_) {
      const Rule* rule = findRule(o.subject, o.cause);
      if (rule != nullptr && rule->id == "dns_silent") dnsSilent = true;
      apply(out, o, o.subject);
    }
    for (const Observation& o : captive_) {
      const bool silent = dnsSilent && findRule(Subject::kCaptiveWhileDnsSilent, o.cause);
      apply(out, o, silent ? Subject::kCaptiveWhileDnsSilent : o.subject);
    }
    for (const Observation& o : observations_) apply(out, o, o.subject);
    const auto& portal = out.areas[static_cast<std::size_t>(Area::kCaptivePortal)].findings;
    const bool behindPortal = std::any_of(portal.begin(), portal.end(), [](const Finding& f) {
      return f.rule->id == "captive_portal";
    });
    if (behindPortal) {
      for (const std::size_t n : firmwarePassed_) {
        apply(out, Observation{n, Area::kFirmware, Subject::kBehindPortal, {}, {}},
              Subject::kBehindPortal);
      }
    }

    // An answer that was not taken (several, or an unknown one) was no region learned.
    auto& region = out.areas[static_cast<std::size_t>(Area::kRegion)].findings;
    if (std::any_of(region.begin(), region.end(),
                    [](const Finding& f) { return f.rule->severity != Severity::kNote; })) {
      std::erase_if(region, [](const Finding& f) { return f.rule->id == "region_learned"; });
    }

    // The DNS area holds every section that looks names up.
    AreaReport& dns = out.areas[static_cast<std::size_t>(Area::kDns)];
    for (const Area a : {Area::kCaptivePortal, Area::kRegion, Area::kTime, Area::kMqtt, Area::kApi,
                         Area::kFirmware}) {
      if (seen_.contains(a)) {
        const auto& l = out.areas[static_cast<std::size_t>(a)].lines;
        dns.lines.insert(dns.lines.end(), l.begin(), l.end());
      }
    }
    std::sort(dns.lines.begin(), dns.lines.end());

    std::size_t best = rules().size();
    for (AreaReport& r : out.areas) {
      std::stable_sort(
          r.findings.begin(), r.findings.end(), [](const Finding& a, const Finding& b) {
            return static_cast<int>(a.rule->severity) < static_cast<int>(b.rule->severity);
          });
      bool problem = false;
      bool notChecked = false;
      for (const Finding& f : r.findings) {
        problem = problem || f.rule->severity == Severity::kProblem;
        notChecked = notChecked || f.rule->severity == Severity::kNotChecked;
        if (f.rule->severity == Severity::kProblem) {
          best = std::min(best, static_cast<std::size_t>(f.rule - rules().data()));
        }
      }
      const bool present = r.area == Area::kRun || !r.lines.empty();
      if (problem) {
        r.verdict = Verdict::kProblem;
      } else if (!r.unrecognised.empty() || r.moreUnrecognised > 0) {
        r.verdict = Verdict::kUnrecognised;
      } else if (notChecked || !present) {
        r.verdict = Verdict::kNotChecked;
      } else {
        r.verdict = Verdict::kOk;
      }
      if (!present) {
        r.absence = !out.run.complete ? "the report ends before this check"
                                      : "this check is not in the report";
      }
    }
    if (best < rules().size()) out.mainFault = &rules()[best];
    out.verdict = Verdict::kOk;
    for (const AreaReport& r : out.areas) {
      if (r.verdict == Verdict::kProblem) {
        out.verdict = Verdict::kProblem;
      } else if (r.verdict == Verdict::kUnrecognised && out.verdict != Verdict::kProblem) {
        out.verdict = Verdict::kUnrecognised;
      } else if (r.verdict == Verdict::kNotChecked && out.verdict == Verdict::kOk) {
        out.verdict = Verdict::kNotChecked;
      }
    }
  }

  struct ServerList {
    std::size_t line;
    std::string names;
    std::vector<std::string> addresses;
  };

  std::string_view text_;
  bool inputCut_;
  std::vector<Line> lines_;
  std::deque<std::string> joined_;  // wrapped lines joined back; lines_ point into it
  std::size_t earlierRuns_ = 0;
  std::vector<Observation> observations_;
  std::vector<Observation> lookups_;
  std::vector<Observation> captive_;
  std::vector<ServerList> serverLists_;
  std::vector<std::size_t> firmwarePassed_;
  std::string_view currentNames_;
  std::set<Area> seen_;
};

}  // namespace

std::string_view verdictId(Verdict verdict) {
  switch (verdict) {
    case Verdict::kOk:
      return "ok";
    case Verdict::kProblem:
      return "problem";
    case Verdict::kNotChecked:
      return "not checked";
    case Verdict::kUnrecognised:
      return "unrecognised";
  }
  return "?";
}

const AreaReport& Explanation::area(Area a) const { return areas[static_cast<std::size_t>(a)]; }

int Explanation::exitStatus() const {
  if (!isReport) return 2;
  return verdict == Verdict::kOk ? 0 : 1;
}

std::string_view knownVersion() { return NCE_KNOWN_VERSION; }

Explanation explain(std::string_view text, bool inputCut) {
  return Explainer(text.substr(0, kMaxInputBytes), inputCut || text.size() > kMaxInputBytes).run();
}

}  // namespace nce
