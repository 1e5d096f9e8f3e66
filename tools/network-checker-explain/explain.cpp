// From typed report lines to findings: each line of the run explained is placed by its shape
// into a section and a subject; what holds across the report (was anything beyond the machine
// reached, did any name resolve, how long lookups took) is decided once; and the rule table,
// asked with both, names what the lines mean. An area reads ok only when every probe the tool
// runs there has its outcome line and none of them failed.

#include "explain.h"

#include <algorithm>
#include <array>
#include <deque>
#include <set>

#include "core/escape.h"
#include "core/region.h"
#include "sections/probe_tables.h"

#ifndef NCE_KNOWN_VERSION
#define NCE_KNOWN_VERSION "1.0.9"
#endif

namespace nce {
namespace {

constexpr std::string_view kOutputWritten = "Output written to ";
// A lookup that answered after this long is slow: the captive probes' time-out includes their
// lookup, and devices give up on slow names too.
constexpr std::int64_t kSlowLookupMs = 1000;
// What of a line's cause the rows are matched against.
constexpr std::size_t kMaxCauseBytes = 8192;

bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

// Whether `s` ends with `suffix`, blanks in either not compared: a mail client may break a
// line anywhere, and the explainer joins the pieces back with a blank.
bool endsSqueezed(std::string_view s, std::string_view suffix) {
  std::size_t i = s.size();
  std::size_t j = suffix.size();
  while (j > 0) {
    if (suffix[j - 1] == ' ') {
      --j;
      continue;
    }
    while (i > 0 && s[i - 1] == ' ') --i;
    if (i == 0 || s[i - 1] != suffix[j - 1]) return false;
    --i;
    --j;
  }
  return true;
}

bool passed(std::string_view outcome) { return endsSqueezed(outcome, "[OK]"); }

// Whether `s` begins with `prefix`, blanks not compared (as endsSqueezed).
bool startsSqueezed(std::string_view s, std::string_view prefix) {
  std::size_t i = 0;
  for (const char c : prefix) {
    if (c == ' ') continue;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i == s.size() || s[i] != c) return false;
    ++i;
  }
  return true;
}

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

bool sinkhole(std::string_view address) {
  return address == "0.0.0.0" || startsWith(address, "127.");
}

// The host a failure names: "lookup NAME", "tls handshake with NAME:PORT", "failed to connect to
// NAME port", "proxy NAME"; empty when it names none. "dial tcp ADDR:PORT" names the address
// the page's own name gave, which says nothing of another host.
std::string_view hostIn(std::string_view cause) {
  constexpr std::string_view kLeads[] = {"lookup ", "tls handshake with ", "tls connection with ",
                                         "connect to ", "proxy "};
  std::size_t best = std::string_view::npos;
  std::string_view host;
  for (const std::string_view lead : kLeads) {
    const std::size_t at = cause.find(lead);
    if (at == std::string_view::npos || at >= best) continue;
    const std::string_view rest = cause.substr(at + lead.size());
    std::string_view name = rest.substr(0, rest.find_first_of(" :"));
    if (startsWith(name, "[")) name = rest.substr(1, rest.find(']') - 1);  // "[v6]:port"
    if (name.empty()) continue;
    best = at;
    host = name;
  }
  return host;
}

// "lookup NAME on SERVER: CAUSE" anywhere in `text`: the part from "lookup" on, and what to
// show of it ("server SERVER" and "NAME", one a line).
std::optional<std::pair<std::string_view, std::string>> lookupIn(std::string_view text) {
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

// Whether a TLS line's trust-store part ("; trust store: A; B") names anything but skipped
// malformed certificates, which leave the rest of the store working.
bool trustStoreFaulty(std::string_view cause) {
  const std::size_t at = cause.find("; trust store: ");
  if (at == std::string_view::npos) return false;
  std::string_view rest = cause.substr(at + 15);
  while (!rest.empty()) {
    const std::size_t semi = rest.find("; ");
    const std::string_view part = rest.substr(0, semi);
    if (!endsSqueezed(part, "malformed certificate skipped") &&
        !endsSqueezed(part, "malformed certificates skipped")) {
      return true;
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 2);
  }
  return false;
}

// A line placed: the area it counts for, and what the rules are asked about it.
struct Observation {
  std::size_t line = 0;
  Area area = Area::kRun;
  Subject subject = Subject::kRunCut;
  std::string_view cause;
  std::string detail;      // escaped; several details are separated by a line feed
  bool region = false;     // the region check's TXT lookup
  bool otherHost = false;  // the failure names a host other than the one probed
};

// What holds across the report, decided once from its lines.
struct Facts {
  bool wayOut = false;           // something beyond the machine answered
  bool netUnreachable = false;   // a line says "network is unreachable"
  bool lookupAnswered = false;   // some lookup got an answer
  bool aLookupAnswered = false;  // some address lookup got an answer
  bool dnsSlow = false;
  bool tlsSeen = false;
  bool tlsFailed = false;
  // by area: a TCP or SSL connect of that check's section reached a server
  std::array<bool, std::size(kAreas)> connectPassed{};
};

bool holds(const When& when, const Observation& o, const Facts& f) {
  switch (when.condition) {
    case Condition::kAlways:
      return true;
    case Condition::kNoWayOut:
      return !f.wayOut;
    case Condition::kWayOut:
      return f.wayOut;
    case Condition::kNoRoute:
      return !f.wayOut && f.netUnreachable;
    case Condition::kNoLookupAnswered:
      return !f.lookupAnswered;
    case Condition::kTxtAloneSilent:
      return o.region && f.aLookupAnswered;
    case Condition::kDnsSlow:
      return f.dnsSlow;
    case Condition::kTlsVerified:
      return f.tlsSeen && !f.tlsFailed;
    case Condition::kTrustStoreFaulty:
      return trustStoreFaulty(o.cause);
    case Condition::kOtherHost:
      return o.otherHost;
    case Condition::kConnectPassed:
      return (when.in == Area::kRun || o.area == when.in) &&
             f.connectPassed[static_cast<std::size_t>(when.other)];
  }
  return false;
}

// One section as the run printed it: where it is, and whether every probe the tool runs there
// has its outcome line.
struct SectionSeen {
  Area area = Area::kRun;
  std::size_t header = 0;  // index of its header line
  std::size_t last = 0;    // index of its last line
  std::int64_t headerMs = 0;
  std::size_t outcomes = 0;  // outcome lines (pages, hosts, TCP and TLS probes)
  std::size_t tcp = 0;
  std::size_t tls = 0;
  std::optional<std::size_t> addresses;  // from "servers:" or "brokers:"
  std::size_t names = 0;                 // host names in its header
  bool ended = false;                    // an error line that ends the section
  bool closed = false;                   // another section, or END, follows it
  bool regionKnown = false;              // "Answers:" with an answer that selects one set

  bool complete() const {
    if (!closed) return false;
    switch (area) {
      case Area::kLocalNetwork:
        return outcomes > 0;
      case Area::kCaptivePortal:
        return outcomes >= nc::kCaptiveProbes.size();
      case Area::kRegion:
      case Area::kTime:
        return outcomes > 0 || ended;
      case Area::kMqtt:
      case Area::kApi:
        return ended || (addresses && tcp >= *addresses && tls >= *addresses);
      case Area::kFirmware:
        return ended || (addresses && tcp >= *addresses);
      default:
        return true;
    }
  }
};

class Judge {
 public:
  Judge(const Reading& reading, const Run& run, bool inputCut, std::span<const Rule> table)
      : lines_(reading.lines()), run_(run), inputCut_(inputCut), table_(table) {}

  Explanation judge() {
    Explanation out;
    out.isReport = true;
    for (const Area a : kAreas) {
      AreaReport r;
      r.area = a;
      out.areas.push_back(std::move(r));
    }
    walk(out);
    facts();
    completeness(out);
    decide(out);
    return out;
  }

 private:
  void add(Area area, Subject subject, std::size_t line, std::string_view cause = {},
           std::string detail = {}) {
    observations_.push_back(Observation{line, area, subject, cause, std::move(detail)});
  }

  void unplaced(Explanation& out, Area area, const ReportLine& line) {
    AreaReport& r = out.areas[static_cast<std::size_t>(area)];
    if (r.unrecognised.size() == kMaxShownLines) {
      ++r.moreUnrecognised;
      return;
    }
    r.unrecognised.push_back(
        ShownLine{line.number, nc::escapeBounded(line.message, kMaxShownLineBytes)});
  }

  void walk(Explanation& out) {
    RunFacts& run = out.run;
    bool ended = false;
    for (std::size_t i = run_.first; i < run_.end; ++i) {
      const ReportLine& line = lines_[i];
      const std::string_view m = line.message;
      switch (line.kind) {
        case LineKind::kBlank:
          continue;
        case LineKind::kOutputWritten:
          run.logFile = nc::escapeBounded(m.substr(kOutputWritten.size()), kMaxShownLineBytes);
          run.consoleCopy = true;
          continue;
        case LineKind::kPressEnter:
          run.consoleCopy = true;
          continue;
        case LineKind::kLogIncomplete: {
          // "Log file incomplete: NAME: REASON; it holds ...": the file is named, and what it
          // lacks is the finding.
          const std::string_view rest = m.substr(21);
          run.logFile = nc::escapeBounded(rest.substr(0, rest.find(": ")), kMaxShownLineBytes);
          run.logFileIncomplete = true;
          run.consoleCopy = true;
          const std::size_t colon = rest.find(": ");
          add(Area::kRun, Subject::kLogFileIncomplete, line.number, m,
              nc::escapeBounded(colon == std::string_view::npos ? rest : rest.substr(colon + 2),
                                kMaxShownLineBytes));
          continue;
        }
        case LineKind::kText:
          // The tool prints nothing without a stamp inside a report (the listing's empty lines
          // are blank): typed keys, a prompt, text pasted in.
          add(Area::kRun, ended ? Subject::kOutsideReport : Subject::kStrayText, line.number);
          continue;
        default:
          break;
      }
      if (ended) {
        add(Area::kRun, Subject::kOutsideReport, line.number);
        continue;
      }
      run.lastStampMs = line.ms;
      if (line.kind == LineKind::kSeparator) {
        // The tool closes every section with this empty line.
        if (current_) current_->closed = true;
        continue;
      }
      if (line.kind == LineKind::kBegin) {
        run.version = nc::escapeBounded(run_.version, 40);
        run.date = nc::escapeBounded(run_.date, 40);
        out.areas[0].lines.push_back(line.number);
        if (run_.version != knownVersion()) {
          add(Area::kRun, Subject::kForeignVersion, line.number, {}, run.version);
        }
        continue;
      }
      if (line.kind == LineKind::kEnd) {
        run.complete = true;
        ended = true;
        if (current_) current_->closed = true;
        out.areas[0].lines.push_back(line.number);
        continue;
      }
      if (line.kind == LineKind::kLogFileError) {
        run.logFileFailed = true;
        out.areas[0].lines.push_back(line.number);
        add(Area::kRun, Subject::kLogFileError, line.number, m,
            nc::escapeBounded(m.substr(26), kMaxShownLineBytes));
        continue;
      }
      if (const auto header = sectionOf(m)) {
        if (current_) current_->closed = true;
        sections_.push_back(SectionSeen{});
        current_ = &sections_.back();
        current_->area = *header;
        current_->header = i;
        current_->last = i;
        current_->headerMs = line.ms;
        seen_.insert(*header);
        out.areas[static_cast<std::size_t>(*header)].lines.push_back(line.number);
        if (*header == Area::kMqtt || *header == Area::kApi || *header == Area::kFirmware) {
          currentNames_ = m.substr(m.find(": ") + 2);
          current_->names = static_cast<std::size_t>(
                                std::count(currentNames_.begin(), currentNames_.end(), ',')) +
                            1;
        }
        continue;
      }
      if (current_ == nullptr) {
        unplaced(out, Area::kRun, line);
        continue;
      }
      current_->last = i;
      out.areas[static_cast<std::size_t>(current_->area)].lines.push_back(line.number);
      // A line the run (or a log file's size limit) cut in the middle says nothing of its own:
      // the run's verdict says it was cut.
      if (line.cutOff) continue;
      if (!place(*current_, m, line)) unplaced(out, current_->area, line);
    }
    if (!run.complete) add(Area::kRun, Subject::kRunCut, lines_[run_.end - 1].number);
    if (inputCut_) add(Area::kRun, Subject::kInputCut, lines_[run_.end - 1].number);
    addressesForAll();
  }

  // Places one line of a section; false when its shape is not one the section prints.
  bool place(SectionSeen& s, std::string_view m, const ReportLine& line) {
    const std::size_t n = line.number;
    const Area section = s.area;
    switch (section) {
      case Area::kLocalNetwork: {
        if (startsWith(m, "Default gateway:")) {
          std::string_view gw = m.substr(16);
          while (startsWith(gw, " ")) gw.remove_prefix(1);
          ++s.outcomes;
          add(section, Subject::kGateway, n, gw, nc::escapeBounded(gw, 40));
          gatewayZero_ = gw == "0.0.0.0";
          return true;
        }
        if (startsWith(m, "error: getting default gateway: ")) {
          gatewayFailed_ = true;
          ++s.outcomes;
          add(section, Subject::kGatewayError, n, m.substr(32));
          return true;
        }
        if (m == "error: could not identify in-use network interface") {
          ++s.outcomes;
          // Without a gateway no interface can hold it: the gateway's fault (or note).
          if (gatewayZero_) {
            add(section, Subject::kGateway, n, "0.0.0.0");
          } else {
            add(section, gatewayFailed_ ? Subject::kGatewayError : Subject::kNoInterface, n, m);
          }
          return true;
        }
        if (startsWith(m, "error: getting network interfaces: ")) {
          ++s.outcomes;
          add(section, Subject::kInterfacesError, n, m);
          return true;
        }
        if (startsWith(m, "Subnet mask:")) ++s.outcomes;
        if (startsWith(m, "Interface:") || startsWith(m, "IP:") || startsWith(m, "Subnet mask:")) {
          return true;
        }
        // The listing: "NAME : ADDR/LEN [ADDR/MASK]".
        return m.find(" : ") != std::string_view::npos && endsSqueezed(m, "]");
      }
      case Area::kCaptivePortal: {
        if (!startsWith(m, "http://") && !startsWith(m, "https://")) return false;
        if (passed(m)) {
          ++s.outcomes;
          wayOut_ = true;
          return true;
        }
        const std::size_t err = m.find(": error: ");
        if (err == std::string_view::npos) return false;
        ++s.outcomes;
        const std::string_view url = m.substr(0, err);
        const std::string_view cause = m.substr(err + 9);
        // The page's own host: "http://HOST/PATH".
        std::string_view host = url.substr(url.find("://") + 3);
        host = host.substr(0, host.find_first_of("/:"));
        const std::string_view named = hostIn(cause);
        Observation o{n, section, Subject::kCaptiveError, cause, nc::escapeBounded(url, 160)};
        o.otherHost = !named.empty() && named != host;
        noteOutcome(cause);
        // A redirect to a login host whose name does not resolve is the portal's doing, not a
        // fault of the DNS.
        if (o.otherHost && lookupIn(cause)) {
          o.subject = Subject::kCaptiveRedirectLookup;
          o.detail += ", redirected to " + nc::escapeBounded(named, 120);
        } else {
          lookup(n, cause, false);
        }
        captive_.push_back(std::move(o));
        return true;
      }
      case Area::kRegion: {
        if (startsWith(m, "Answers:")) {
          std::string_view answers = m.substr(8);
          while (startsWith(answers, " ")) answers.remove_prefix(1);
          ++s.outcomes;
          wayOut_ = true;
          lookupAnswered_ = true;
          for (const auto& known : nc::kRegionAnswers) {
            if (answers == known.answer) s.regionKnown = true;
          }
          regionKnown_ = s.regionKnown;
          add(section, Subject::kRegionAnswers, n, answers, nc::escapeBounded(answers, 40));
          if (line.ms - s.headerMs >= kSlowLookupMs) {
            slow(n, nc::build::regionTxtName, line.ms - s.headerMs);
          }
          return true;
        }
        if (!startsWith(m, "error: ")) return false;
        ++s.outcomes;
        s.ended = true;
        regionKnown_ = false;
        const std::string_view cause = m.substr(7);
        add(section, Subject::kRegionError, n, cause, nc::escapeBounded(cause, 160));
        noteOutcome(cause);
        lookup(n, cause, true);
        return true;
      }
      case Area::kTime: {
        const std::size_t colon = m.find(": ");
        if (colon == std::string_view::npos || m.find(' ') < colon) return false;
        const std::string_view rest = m.substr(colon + 2);
        if (passed(rest)) {
          ++s.outcomes;
          wayOut_ = true;
          lookupAnswered_ = aLookupAnswered_ = true;
          return true;
        }
        if (!startsWith(rest, "error: ")) return false;
        ++s.outcomes;
        const std::string_view cause = rest.substr(7);
        if (!lookupIn(cause)) lookupAnswered_ = aLookupAnswered_ = true;
        add(section, Subject::kTimeError, n, cause, nc::escapeBounded(m.substr(0, colon), 120));
        noteOutcome(cause);
        lookup(n, cause, false);
        return true;
      }
      case Area::kMqtt:
      case Area::kApi:
      case Area::kFirmware:
        return placeProbe(s, m, line);
      default:
        return false;
    }
  }

  bool placeProbe(SectionSeen& s, std::string_view m, const ReportLine& line) {
    const std::size_t n = line.number;
    const Area section = s.area;
    if (startsWith(m, "servers: ") || startsWith(m, "brokers: ")) {
      lookupAnswered_ = aLookupAnswered_ = true;
      wayOut_ = true;
      std::size_t count = 0;
      std::string_view only;
      std::string_view list = m.substr(9);
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view a = list.substr(0, comma);
        while (startsWith(a, " ")) a.remove_prefix(1);
        while (a.ends_with(' ')) a.remove_suffix(1);
        only = a;
        ++count;
        if (sinkhole(a) && sinkholes_ < kMaxDetails) {
          ++sinkholes_;
          add(Area::kDns, Subject::kSinkholeAddress, n, {},
              nc::escapeBounded(currentNames_, 120) + " -> " + nc::escapeBounded(a, 40));
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
      s.addresses = count;
      // Only whether every list is one and the same single address matters later.
      lists_.push_back(ServerList{n, currentNames_, count == 1 ? only : std::string_view()});
      const std::int64_t took = line.ms - s.headerMs;
      if (s.names > 0 && took / static_cast<std::int64_t>(s.names) >= kSlowLookupMs) {
        slow(n, currentNames_, took);
      }
      return true;
    }
    if (startsWith(m, "error: DNS A record fetch for '")) {
      const std::string_view rest = m.substr(31);
      const std::size_t q = rest.find("': ");
      if (q == std::string_view::npos) return false;
      s.ended = true;
      add(section, Subject::kServiceLookup, n, rest.substr(q + 3),
          nc::escapeBounded(rest.substr(0, q), 120));
      noteOutcome(rest.substr(q + 3));
      lookup(n, rest.substr(q + 3), false);
      return true;
    }
    const bool tcp = startsWith(m, "TCP connect ");
    const bool tls = startsWith(m, "SSL connect ");
    if (!tcp && !tls) return false;
    const std::string_view rest = m.substr(12);
    const std::size_t colon = rest.find(": ");
    if (colon == std::string_view::npos) return false;
    (tcp ? s.tcp : s.tls) += 1;
    const std::string_view target = rest.substr(0, colon);
    const std::string_view outcome = rest.substr(colon + 2);
    const std::string_view address = target.substr(0, target.rfind(':', target.find(' ')));
    if (tls) tlsSeen_ = true;
    // A probe at 0.0.0.0 or a loopback address reaches this machine itself, never the service,
    // whatever it finds there.
    if (sinkhole(address)) {
      add(section, Subject::kSinkholeConnect, n, {}, nc::escapeBounded(target, 160));
      return true;
    }
    if (passed(outcome)) {
      wayOut_ = true;
      if (section == Area::kFirmware) firmwarePassed_.push_back(n);
      connectPassed_[static_cast<std::size_t>(section)] = true;
      return true;
    }
    if (tls) tlsFailed_ = true;
    noteOutcome(outcome);
    // A TLS probe that could not connect repeats the connect's failure.
    const bool connectFailed = tcp || startsSqueezed(outcome, "dial tcp");
    std::string detail = nc::escapeBounded(target, 160);
    if (!connectFailed) {
      const std::string issuer = issuerIn(outcome);
      if (!issuer.empty()) detail += ", " + issuer;
      wayOut_ = true;  // the connection opened
      if (outcome.find("; trust store: ") != std::string_view::npos && !trustStoreFaulty(outcome)) {
        add(section, Subject::kTrustStoreNote, n, outcome);
      }
    }
    add(section, connectFailed ? Subject::kTcp : Subject::kTls, n, outcome, std::move(detail));
    return true;
  }

  // What a failure says about the way out: an answer of any kind came from beyond the machine;
  // "network is unreachable" is the kernel's own word that it has no route.
  void noteOutcome(std::string_view cause) {
    if (cause.find("network is unreachable") != std::string_view::npos) netUnreachable_ = true;
    constexpr std::string_view kAnswered[] = {"refused",
                                              "reset",
                                              "no such host",
                                              "servfail",
                                              "no A record",
                                              "no TXT record",
                                              "expected code",
                                              "expected response",
                                              "redirects",
                                              "reading response",
                                              "not valid HTTP",
                                              "kiss of death",
                                              "stratum",
                                              "handshake",
                                              "certificate",
                                              "not TLS",
                                              "malformed",
                                              "recursion",
                                              "returned something",
                                              "wrong number of answers"};
    for (const std::string_view w : kAnswered) {
      if (cause.find(w) != std::string_view::npos) {
        wayOut_ = true;
        break;
      }
    }
    const bool lookupFailed = lookupIn(cause).has_value();
    if (lookupFailed) {
      // A lookup answered with a refusal of some kind is still an answer from a server.
      for (const std::string_view w :
           {"no such host", "servfail", "server failure", "no A record", "no TXT record",
            "refused by the server", "malformed", "recursion"}) {
        if (cause.find(w) != std::string_view::npos) lookupAnswered_ = true;
      }
    }
  }

  void slow(std::size_t n, std::string_view names, std::int64_t ms) {
    add(Area::kDns, Subject::kSlowLookup, n, {}, nc::escapeBounded(names, 120) + seconds(ms));
  }

  static std::string seconds(std::int64_t ms) {
    return ": " + std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
  }

  void lookup(std::size_t n, std::string_view cause, bool region) {
    if (auto found = lookupIn(cause)) {
      Observation o{n, Area::kDns, Subject::kLookup, found->first, std::move(found->second)};
      o.region = region;
      lookups_.push_back(std::move(o));
    }
  }

  // Every service section that listed addresses got one and the same single address: the DNS
  // answers every name alike (or one front end serves them all).
  void addressesForAll() {
    if (lists_.size() < 3) return;
    const std::string_view first = lists_.front().only;
    // One blocking address for every name is a filter, said by the sinkhole rows.
    if (first.empty() || sinkhole(first)) return;
    for (const auto& list : lists_) {
      if (list.only != first) return;
    }
    for (const auto& list : lists_) {
      add(Area::kDns, Subject::kOneAddressForAll, list.line, {},
          nc::escapeBounded(list.names, 120) + " -> " + nc::escapeBounded(first, 40));
    }
  }

  void facts() {
    facts_.wayOut = wayOut_;
    facts_.netUnreachable = netUnreachable_;
    facts_.lookupAnswered = lookupAnswered_;
    facts_.aLookupAnswered = aLookupAnswered_;
    facts_.tlsSeen = tlsSeen_;
    facts_.tlsFailed = tlsFailed_;
    facts_.connectPassed = connectPassed_;
    facts_.dnsSlow =
        std::any_of(observations_.begin(), observations_.end(),
                    [](const Observation& o) { return o.subject == Subject::kSlowLookup; });
  }

  // The sections a run prints for the region it learned: which areas must show how many.
  void completeness(Explanation& out) {
    std::size_t sets = 0;
    for (const auto& set : nc::kServiceSets) {
      (void)set;
      ++sets;
    }
    const std::size_t perArea = regionKnown_ ? 1 : sets;
    std::array<std::size_t, std::size(kAreas)> count{};
    std::array<std::optional<std::size_t>, std::size(kAreas)> open{};
    std::array<std::size_t, std::size(kAreas)> lastOf{};
    for (const SectionSeen& s : sections_) {
      const auto a = static_cast<std::size_t>(s.area);
      ++count[a];
      lastOf[a] = s.header;
      if (!s.complete() && !open[a]) open[a] = lines_[s.last].number;
    }
    for (const Area area : kAreas) {
      const auto a = static_cast<std::size_t>(area);
      if (count[a] == 0) continue;  // absent: not checked, said below
      const bool service = area == Area::kTime || area == Area::kMqtt || area == Area::kApi ||
                           area == Area::kFirmware;
      if (!open[a] && service && count[a] < perArea) {
        // A run that went on to END prints every set's section: a copy that lacks one lost it.
        if (out.run.complete) {
          add(area, Subject::kSectionMissing, lines_[lastOf[a]].number);
          continue;
        }
        open[a] = lines_[sections_.back().last].number;
      }
      if (open[a]) add(area, Subject::kSectionOpen, *open[a]);
    }
    // Every section looks names up: until the last one is done, so is the DNS.
    if (!out.run.complete && !seen_.empty()) {
      add(Area::kDns, Subject::kSectionOpen, lines_[run_.end - 1].number);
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
    if ((it->lines.empty() || it->lines.back() != o.line) && it->lines.size() < kMaxLines) {
      it->lines.push_back(o.line);
    }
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

  void apply(Explanation& out, const Observation& o) {
    // No cause the tool prints is anywhere near this long; the rows look at its first bytes.
    const std::string_view cause = o.cause.substr(0, kMaxCauseBytes);
    const auto holdsHere = [&](const When& c) { return holds(c, o, facts_); };
    const Rule* rule = findRule(o.subject, cause, holdsHere, table_);
    if (rule != nullptr) {
      record(out, o, rule);
      return;
    }
    // A default gateway that names one is simply the address; so is a region answer.
    if (o.subject == Subject::kGateway || o.subject == Subject::kRegionAnswers) return;
    const auto at = std::find_if(lines_.begin() + static_cast<std::ptrdiff_t>(run_.first),
                                 lines_.begin() + static_cast<std::ptrdiff_t>(run_.end),
                                 [&](const ReportLine& l) { return l.number == o.line; });
    if (at != lines_.end()) unplaced(out, o.area, *at);
  }

  void decide(Explanation& out) {
    for (const Observation& o : lookups_) apply(out, o);
    for (const Observation& o : captive_) apply(out, o);
    for (const Observation& o : observations_) apply(out, o);
    const auto& portal = out.areas[static_cast<std::size_t>(Area::kCaptivePortal)].findings;
    const bool behindPortal = std::any_of(portal.begin(), portal.end(), [](const Finding& f) {
      return f.rule->id == "captive_portal";
    });
    if (behindPortal) {
      for (const std::size_t n : firmwarePassed_) {
        apply(out, Observation{n, Area::kFirmware, Subject::kBehindPortal, {}, {}});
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
      bool incomplete = false;
      bool notChecked = false;
      for (const Finding& f : r.findings) {
        problem = problem || f.rule->severity == Severity::kProblem;
        incomplete = incomplete || f.rule->severity == Severity::kIncomplete;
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
      } else if (incomplete) {
        r.verdict = Verdict::kIncomplete;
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
    for (const AreaReport& r : out.areas) out.verdict = std::max(out.verdict, r.verdict);
  }

  struct ServerList {
    std::size_t line;
    std::string_view names;
    std::string_view only;  // the single address, or empty
  };

  const std::vector<ReportLine>& lines_;
  const Run& run_;
  bool inputCut_;
  std::span<const Rule> table_;  // the rows judged by
  std::vector<Observation> observations_;
  std::vector<Observation> lookups_;
  std::vector<Observation> captive_;
  std::vector<ServerList> lists_;
  std::vector<std::size_t> firmwarePassed_;
  std::array<bool, std::size(kAreas)> connectPassed_{};  // by area, as Facts has it
  std::deque<SectionSeen> sections_;                     // deque: current_ stays valid as it grows
  SectionSeen* current_ = nullptr;
  std::string_view currentNames_;
  std::set<Area> seen_;
  std::size_t sinkholes_ = 0;
  bool gatewayFailed_ = false;
  bool gatewayZero_ = false;
  bool regionKnown_ = false;
  bool wayOut_ = false;
  bool netUnreachable_ = false;
  bool lookupAnswered_ = false;
  bool aLookupAnswered_ = false;
  bool tlsSeen_ = false;
  bool tlsFailed_ = false;
  Facts facts_;
};

}  // namespace

std::string_view verdictId(Verdict verdict) {
  switch (verdict) {
    case Verdict::kOk:
      return "ok";
    case Verdict::kNotChecked:
      return "not checked";
    case Verdict::kIncomplete:
      return "incomplete";
    case Verdict::kUnrecognised:
      return "unrecognised";
    case Verdict::kProblem:
      return "problem";
  }
  return "?";
}

const AreaReport& Explanation::area(Area a) const { return areas[static_cast<std::size_t>(a)]; }

int Explanation::exitStatus() const {
  if (!isReport) return 2;
  return verdict == Verdict::kOk ? 0 : 1;
}

std::string_view knownVersion() { return NCE_KNOWN_VERSION; }

Explanation explain(std::string_view text, bool inputCut, std::span<const Rule> table) {
  const Reading reading(text);
  inputCut = inputCut || text.size() > kMaxInputBytes || reading.cut();
  const auto& runs = reading.runs();
  if (runs.empty()) {
    Explanation out;
    out.empty = reading.empty();
    out.notReportWhy = out.empty ? "empty: the input holds no text"
                                 : "no line of a network-checker report (no stamped BEGIN line "
                                   "or section)";
    for (const Area a : kAreas) {
      AreaReport r;
      r.area = a;
      out.areas.push_back(std::move(r));
    }
    return out;
  }
  const std::size_t chosen = reading.newest();
  Explanation out = Judge(reading, runs[chosen], inputCut, table).judge();
  out.run.runs = runs.size();
  AreaReport& run = out.areas[0];
  const auto note = [&](Subject subject, std::size_t line, std::string detail) {
    const Rule* rule = findRule(subject, {}, {}, table);
    if (rule == nullptr) return;
    auto it = std::find_if(run.findings.begin(), run.findings.end(),
                           [&](const Finding& f) { return f.rule == rule; });
    if (it == run.findings.end()) {
      run.findings.push_back(Finding{rule, {}, {}, 0});
      it = run.findings.end() - 1;
    }
    if (it->lines.size() < kMaxDetails) it->lines.push_back(line);
    if (!detail.empty() && it->details.size() < kMaxDetails) it->details.push_back(detail);
  };
  // Lines outside the run explained: the other runs, and text around them.
  const auto& lines = reading.lines();
  std::size_t outside = 0;
  for (std::size_t i = 0; i < lines.size() && outside < kMaxDetails; ++i) {
    if (i >= runs[chosen].first && i < runs[chosen].end) continue;
    const bool inRun = std::any_of(runs.begin(), runs.end(),
                                   [&](const Run& r) { return i >= r.first && i < r.end; });
    if (!inRun && lines[i].kind != LineKind::kBlank && lines[i].kind != LineKind::kSeparator) {
      note(Subject::kOutsideReport, lines[i].number, {});
      ++outside;
    }
  }
  if (runs.size() > 1) {
    note(Subject::kManyRuns, lines[runs[chosen].first].number,
         std::to_string(runs.size()) + " runs; explained: the one from line " +
             std::to_string(lines[runs[chosen].first].number));
    // Another run that reads worse is said, never passed over.
    for (std::size_t k = 0; k < runs.size(); ++k) {
      if (k == chosen) continue;
      const Explanation other = Judge(reading, runs[k], false, table).judge();
      const Verdict v = std::max(other.verdict, Verdict::kOk);
      if (v == Verdict::kProblem && out.verdict != Verdict::kProblem) {
        note(Subject::kWorseRun, lines[runs[k].first].number,
             "line " + std::to_string(lines[runs[k].first].number) + ": " +
                 std::string(verdictId(v)) +
                 (other.mainFault ? ", " + std::string(other.mainFault->id) : std::string()));
      }
    }
  }
  return out;
}

}  // namespace nce
