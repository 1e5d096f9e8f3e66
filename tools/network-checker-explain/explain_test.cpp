#include "explain.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sections/probe_tables.h"

namespace nce {

// A verdict in a failure message as its name, not its bytes.
void PrintTo(Verdict verdict, std::ostream* out) { *out << verdictId(verdict); }

namespace {

std::string docReport(std::string_view name) {
  std::ifstream in(std::string(NCE_SOURCE_DIR) + "/docs/reports/" + std::string(name) + ".txt",
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The one line of `report` that holds `text`, without its line end. The example reports are
// printed again whenever the tool changes, with other stamps and log file names: a test finds
// its lines by what they say, never by a stamp.
std::string lineWith(std::string_view report, std::string_view text) {
  std::string_view found;
  std::size_t matches = 0;
  for (std::size_t begin = 0; begin < report.size();) {
    const std::size_t end = std::min(report.find('\n', begin), report.size());
    const std::string_view line = report.substr(begin, end - begin);
    if (line.find(text) != std::string_view::npos) {
      found = line;
      ++matches;
    }
    begin = end + 1;
  }
  EXPECT_EQ(matches, 1u) << "lines holding '" << text << "'";
  return std::string(found);
}

// The stamp of that line, with its blank: a line added after it takes the same stamp, so that
// stamps still never go back. A report of under an hour, as every example is, stamps in ten
// characters.
std::string stampAt(std::string_view report, std::string_view text) {
  return lineWith(report, text).substr(0, 10);
}

// `report` with `message` added after the one line that holds `text`, under that line's stamp.
std::string withLineAfter(std::string_view report, std::string_view text,
                          std::string_view message) {
  const std::string line = lineWith(report, text);
  return replaced(std::string(report), line + "\n",
                  fmt::format("{}\n{}{}\n", line, line.substr(0, 10), message));
}

// The log file's name as the report's closing line gives it.
std::string logNameOf(std::string_view report) {
  return lineWith(report, "Output written to ").substr(18);
}

// One edit of a report's text: `from` names text that must stand on exactly one line, and that
// part of that line becomes `to` (which may hold line ends, adding lines).
struct LineEdit {
  std::string_view from;
  std::string_view to;
};

// Every connect to `port` that passed in `report` (its TCP and SSL lines), each as the text of its
// line and that connect timed out, for editedByLine: a run of every set has them for each set.
std::vector<std::pair<std::string, std::string>> droppedConnects(std::string_view report,
                                                                 std::string_view port) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t begin = 0; begin < report.size();) {
    const std::size_t end = std::min(report.find('\n', begin), report.size());
    const std::string_view line = report.substr(begin, end - begin);
    begin = end + 1;
    std::size_t at = line.find("TCP connect ");
    if (at == std::string_view::npos) at = line.find("SSL connect ");
    if (at == std::string_view::npos || !line.ends_with(": [OK]")) continue;
    const std::string_view probe = line.substr(at);  // "TCP connect ADDR:PORT[ as NAME]: [OK]"
    const std::string_view target = probe.substr(12, probe.size() - 12 - 6);
    const std::string_view address = target.substr(0, target.find(' '));
    if (!address.ends_with(fmt::format(":{}", port))) continue;
    out.emplace_back(std::string(probe), fmt::format("{}: dial tcp {}: i/o timeout after 15s",
                                                     probe.substr(0, probe.size() - 6), address));
  }
  return out;
}

// `text` with each edit made in turn on the one line that holds its `from`; an edit whose text
// stands on no line, or on more than one, is refused by name, so that a line added elsewhere to
// a report cannot quietly take an edit meant for another.
std::expected<std::string, std::string> editedByLine(std::string text,
                                                     const std::vector<LineEdit>& edits) {
  for (const LineEdit& edit : edits) {
    std::vector<std::size_t> matches;
    for (std::size_t begin = 0; begin < text.size();) {
      const std::size_t end = std::min(text.find('\n', begin), text.size());
      const std::size_t at = std::string_view(text).substr(begin, end - begin).find(edit.from);
      if (edit.from.empty()) break;
      if (at != std::string_view::npos) matches.push_back(begin + at);
      begin = end + 1;
    }
    if (matches.size() != 1) {
      return std::unexpected(fmt::format("the edit of '{}' matches {} lines of the report, not one",
                                         edit.from, matches.size()));
    }
    text.replace(matches.front(), edit.from.size(), edit.to);
  }
  return text;
}

std::vector<std::string> faults(const Explanation& x, Area area) {
  std::vector<std::string> ids;
  for (const Finding& f : x.area(area).findings) ids.emplace_back(f.rule->id);
  return ids;
}

// Area -> the fault ids it must show; every other area must show no problem.
using Expect = std::map<Area, std::vector<std::string>>;

void expectFaults(const Explanation& x, const Expect& want) {
  ASSERT_TRUE(x.isReport);
  for (const Area a : kAreas) {
    SCOPED_TRACE(std::string(areaId(a)));
    const auto it = want.find(a);
    if (it == want.end()) {
      EXPECT_TRUE(x.area(a).verdict == Verdict::kOk || x.area(a).verdict == Verdict::kNotChecked)
          << verdictId(x.area(a).verdict);
      for (const Finding& f : x.area(a).findings) {
        EXPECT_NE(f.rule->severity, Severity::kProblem) << f.rule->id;
      }
      continue;
    }
    EXPECT_EQ(faults(x, a), it->second);
  }
}

TEST(Explain, ExampleReportsNameTheirFaults) {
  struct Case {
    std::string_view report;
    Expect want;
    std::string_view mainFault;
  };
  const Case cases[] = {
      {"open-internet-eur", {}, ""},
      {"open-internet-chn", {}, ""},
      {"captive-portal",
       {{Area::kCaptivePortal, {"captive_portal"}},
        {Area::kTime, {"time_refused"}},
        {Area::kMqtt, {"tcp_refused"}},
        {Area::kApi, {"tcp_refused"}}},
       "captive_portal"},
      {"dns-failure",
       {{Area::kDns, {"dns_broken"}},
        {Area::kRegion, {"region_failed"}},
        {Area::kCaptivePortal, {"captive_not_checked"}},
        {Area::kTime, {"time_not_checked"}},
        {Area::kMqtt, {"service_not_checked"}},
        {Area::kApi, {"service_not_checked"}},
        {Area::kFirmware, {"service_not_checked"}}},
       "dns_broken"},
      {"tls-interception",
       {{Area::kMqtt, {"tls_intercepted"}}, {Area::kApi, {"tls_intercepted"}}},
       "tls_intercepted"},
      {"udp-123-blocked", {{Area::kTime, {"time_blocked"}}}, "time_blocked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    const std::string text = docReport(c.report);
    ASSERT_FALSE(text.empty());
    const Explanation x = explain(text);
    expectFaults(x, c.want);
    EXPECT_EQ(x.mainFault == nullptr ? "" : x.mainFault->id, c.mainFault);
    EXPECT_EQ(x.exitStatus(), c.want.empty() ? 0 : 1);
    EXPECT_TRUE(x.run.complete);
    EXPECT_TRUE(x.run.consoleCopy);
  }
}

TEST(Explain, FindingsNameTheServerTheIssuerAndTheLines) {
  const Explanation dns = explain(docReport("dns-failure"));
  const Finding& broken = dns.area(Area::kDns).findings.at(0);
  EXPECT_EQ(broken.details.at(0), "server 203.0.113.53:53");
  EXPECT_EQ(broken.details.at(1), "connectivitycheck.gstatic.com");
  EXPECT_EQ(broken.lines.front(), 10u);
  EXPECT_GT(broken.moreDetails, 0u);

  const Explanation eur = explain(docReport("open-internet-eur"));
  EXPECT_EQ(eur.area(Area::kRegion).findings.at(0).rule->id, "region_learned");
  EXPECT_EQ(eur.area(Area::kRegion).findings.at(0).details.at(0), "eur");
  EXPECT_EQ(eur.area(Area::kRegion).verdict, Verdict::kOk);

  const Explanation tls = explain(docReport("tls-interception"));
  const Finding& api = tls.area(Area::kApi).findings.at(0);
  EXPECT_EQ(api.details.at(0),
            "203.0.113.41:443 as api.lumivane.com, issuer CN=Inspecting Firewall CA");
}

TEST(Explain, PastedConsoleCopyReadsLikeTheLogFile) {
  const std::string log = docReport("captive-portal");
  // An email client: CRLF line ends, the blanks in front of every stamp lost.
  std::string pasted = replaced(log, "\n", "\r\n");
  pasted = replaced(pasted, "\r\n    ", "\r\n");
  pasted = replaced(pasted, "\r\n   ", "\r\n");
  pasted.erase(0, pasted.find_first_not_of(' '));
  const Explanation a = explain(log);
  const Explanation b = explain(pasted);
  for (const Area area : kAreas) {
    SCOPED_TRACE(std::string(areaId(area)));
    EXPECT_EQ(a.area(area).verdict, b.area(area).verdict);
    EXPECT_EQ(faults(a, area), faults(b, area));
    EXPECT_TRUE(b.area(area).unrecognised.empty());
  }
  EXPECT_EQ(b.run.logFile, a.run.logFile);

  // Quoted in a reply, twice over.
  const Explanation quoted = explain(replaced("> > " + log, "\n", "\n> > "));
  EXPECT_EQ(faults(quoted, Area::kCaptivePortal), faults(a, Area::kCaptivePortal));
  EXPECT_EQ(quoted.verdict, a.verdict);

  // The log file itself: the report lines up to END, no closing lines.
  const Explanation file = explain(log.substr(0, log.find(" END\n") + 5));
  EXPECT_FALSE(file.run.consoleCopy);
  EXPECT_TRUE(file.run.complete);
  EXPECT_EQ(faults(file, Area::kCaptivePortal), faults(a, Area::kCaptivePortal));
}

TEST(Explain, LinesWrappedByAnEmailClientAreJoinedBack) {
  const std::string log = docReport("tls-interception");
  const std::string wrapped =
      replaced(log, "; presented certificate:", "\n; presented certificate:");
  const Explanation x = explain(wrapped);
  EXPECT_EQ(faults(x, Area::kApi), std::vector<std::string>{"tls_intercepted"});
  EXPECT_EQ(x.area(Area::kApi).findings[0].details.at(0),
            "203.0.113.41:443 as api.lumivane.com, issuer CN=Inspecting Firewall CA");
  EXPECT_TRUE(x.area(Area::kApi).unrecognised.empty());
  // Line numbers stay those of the (wrapped) input: the finding is on the line the API's wrapped
  // line begins in.
  const auto at = static_cast<std::ptrdiff_t>(wrapped.find("as api.lumivane.com: "));
  const auto line =
      static_cast<std::size_t>(std::count(wrapped.begin(), wrapped.begin() + at, '\n'));
  EXPECT_EQ(x.area(Area::kApi).findings[0].lines, (std::vector<std::size_t>{line + 1}));
}

TEST(Explain, RunCutShortExplainsWhatRan) {
  const std::string log = docReport("udp-123-blocked");
  const Explanation x = explain(log.substr(0, log.find("MQTT CONNECTION")));
  EXPECT_FALSE(x.run.complete);
  EXPECT_EQ(faults(x, Area::kRun), std::vector<std::string>{"run_cut_short"});
  EXPECT_EQ(faults(x, Area::kTime), std::vector<std::string>{"time_blocked"});
  EXPECT_EQ(x.area(Area::kCaptivePortal).verdict, Verdict::kOk);
  // Every lookup of the run is the DNS area's: cut, it is not known to be ok.
  EXPECT_EQ(x.area(Area::kDns).verdict, Verdict::kIncomplete);
  EXPECT_EQ(x.area(Area::kApi).verdict, Verdict::kNotChecked);
  EXPECT_EQ(x.area(Area::kApi).absence, "the report ends before this check");
  EXPECT_EQ(x.mainFault->id, "time_blocked");

  // Cut in a healthy report: the cut is the fault.
  const std::string eur = docReport("open-internet-eur");
  const Explanation cut = explain(eur.substr(0, eur.find("API CONNECTION")));
  EXPECT_EQ(cut.mainFault->id, "run_cut_short");
  EXPECT_EQ(cut.exitStatus(), 1);

  // A log file cut by a size limit in the middle of a line: that piece of a line is part of
  // the cut, not a line of its own to place, and the section it is in is incomplete.
  const Explanation midLine = explain(eur.substr(0, eur.find(":8884 as mqtt-a") + 10));
  EXPECT_EQ(faults(midLine, Area::kRun), std::vector<std::string>{"run_cut_short"});
  EXPECT_TRUE(midLine.area(Area::kMqtt).unrecognised.empty());
  EXPECT_EQ(midLine.area(Area::kMqtt).verdict, Verdict::kIncomplete);
  EXPECT_EQ(faults(midLine, Area::kMqtt), std::vector<std::string>{"check_incomplete"});
}

// A run stopped during a wait: its section shows the header, and perhaps some probes, but no
// outcome for the probe it was waiting on. No area whose probes are not all there reads ok.
TEST(Explain, RunsStoppedDuringAWaitAreNeverOk) {
  const std::string blocked = docReport("udp-123-blocked");
  const std::string eur = docReport("open-internet-eur");
  struct Case {
    std::string_view name;
    std::string text;
    Area area;
  };
  const Case cases[] = {
      {"killed in the NTP wait", blocked.substr(0, blocked.find("  time.lumivane.com: error")),
       Area::kTime},
      {"killed in an MQTT wait", eur.substr(0, eur.find("    TCP connect 203.0.113.32:8884")),
       Area::kMqtt},
      {"ends at a header", eur.substr(0, eur.find("CAPTIVE PORTAL CHECK") + 21),
       Area::kCaptivePortal},
      {"three of the four pages", eur.substr(0, eur.rfind('\n', eur.find("http://www.apple")) + 1),
       Area::kCaptivePortal},
      {"cut before the region's answer", eur.substr(0, eur.find("  Answers:")), Area::kRegion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Explanation x = explain(c.text);
    ASSERT_TRUE(x.isReport);
    EXPECT_EQ(x.area(c.area).verdict, Verdict::kIncomplete);
    EXPECT_EQ(x.area(Area::kDns).verdict, Verdict::kIncomplete);
    EXPECT_EQ(x.verdict, Verdict::kProblem);
    EXPECT_EQ(faults(x, Area::kRun), std::vector<std::string>{"run_cut_short"});
  }
  // A key typed during the NTP wait, echoed in front of the next line: the line keeps its
  // stamp and place, and a failed check stays failed.
  const std::string timeLine = lineWith(blocked, "  time.lumivane.com: error");
  const std::string timeHeader = lineWith(blocked, "NETWORK TIME SYNCHRONIZATION");
  std::string typed = replaced(blocked, timeLine, "qq" + timeLine);
  typed = replaced(typed, timeHeader + "\n", timeHeader + "\nyes\n");
  const Explanation y = explain(typed);
  EXPECT_EQ(faults(y, Area::kTime), std::vector<std::string>{"time_blocked"});
  EXPECT_EQ(y.area(Area::kMqtt).verdict, Verdict::kOk);
  EXPECT_EQ(y.mainFault->id, "time_blocked");
}

// A whole run prints every check once for each service set it checks: a copy that lost one
// set's section of a check (pasted in parts) leaves that area incomplete, never ok.
TEST(Explain, AWholeRunMissingOneSetsSectionIsIncomplete) {
  const std::string every = docReport("region-failed");
  std::string lost;
  std::size_t dropped = 0;
  for (std::size_t at = 0; at < every.size();) {
    const std::size_t nl = every.find('\n', at);
    const std::string_view line(every.data() + at, nl - at + 1);
    const bool china =
        line.find("FIRMWARE DOWNLOAD CONNECTION: firmware.lumivane.cn") != std::string_view::npos ||
        line.find("203.0.113.151") != std::string_view::npos;
    if (china) {
      ++dropped;
    } else {
      lost += line;
    }
    at = nl + 1;
  }
  ASSERT_EQ(dropped, 3u);  // the header, the addresses, the connect
  EXPECT_EQ(explain(every).area(Area::kFirmware).verdict, Verdict::kOk);
  const Explanation x = explain(lost);
  ASSERT_TRUE(x.run.complete);
  EXPECT_EQ(x.area(Area::kFirmware).verdict, Verdict::kIncomplete);
  EXPECT_EQ(faults(x, Area::kFirmware), std::vector<std::string>{"check_incomplete"});
}

// Copies as mail clients and terminals make them read as the report itself.
TEST(Explain, MailAndTerminalCopiesKeepTheVerdict) {
  for (const std::string_view name : {"tls-interception", "web-filter", "log-file-not-created",
                                      "udp-123-blocked", "open-internet-eur"}) {
    SCOPED_TRACE(name);
    const std::string log = docReport(name);
    const Explanation want = explain(log);
    // Hard-wrapped at 72 columns in the middle of words, as some clients and terminals do.
    std::string hard;
    for (std::size_t at = 0; at < log.size();) {
      const std::size_t nl = log.find('\n', at);
      std::string_view line(log.data() + at, nl - at);
      while (line.size() > 72) {
        hard += std::string(line.substr(0, 72)) + "\n";
        line.remove_prefix(72);
      }
      hard += std::string(line) + "\n";
      at = nl + 1;
    }
    std::string utf16 = "\xff\xfe";
    for (const char c : replaced(log, "\n", "\r\n")) {
      utf16 += c;
      utf16 += '\0';
    }
    const std::string copies[] = {
        hard,
        replaced(log, "\n", "\r"),
        "\xef\xbb\xbf" + replaced(log, "  ", "\xc2\xa0 "),
        utf16,
        replaced("> " + log, "\n", "\n> "),
        "$ ./network-checker\n" + log + "$ ",
    };
    for (std::size_t k = 0; k < std::size(copies); ++k) {
      SCOPED_TRACE(k);
      const Explanation x = explain(copies[k]);
      EXPECT_EQ(x.verdict, want.verdict);
      EXPECT_EQ(x.mainFault, want.mainFault);
      EXPECT_EQ(x.run.version, want.run.version);
      EXPECT_EQ(x.run.logFileFailed, want.run.logFileFailed);
    }
  }
}

// A narrow window or mail reader wraps most lines at blanks: right after the stamp, inside a
// section header, in the closing lines. Some programs keep the blank at the break, some drop it.
TEST(Explain, NarrowWrapsAtBlanksKeepTheVerdict) {
  const auto wrapAtBlanks = [](std::string_view text, std::size_t width, bool keepBlank) {
    std::string out;
    while (!text.empty()) {
      const std::size_t nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
      while (line.size() > width) {
        const std::size_t blank = line.substr(0, width).find_last_of(' ');
        if (blank == std::string_view::npos || blank == 0) break;
        out += std::string(line.substr(0, keepBlank ? blank + 1 : blank)) + "\n";
        line.remove_prefix(blank + 1);
      }
      out += std::string(line) + "\n";
    }
    return out;
  };
  const std::string eur = docReport("open-internet-eur");
  const std::string logName = logNameOf(eur);
  const std::size_t reportLines =
      std::count(eur.begin(), eur.begin() + eur.find(" END\n"), '\n') + 1;
  std::size_t line20 = 0;
  for (int i = 0; i < 19; ++i) line20 = eur.find('\n', line20) + 1;
  std::string stamp20 = eur.substr(line20, 10);
  stamp20.erase(0, stamp20.find_first_not_of(' '));
  stamp20.pop_back();
  const std::string incomplete =
      replaced(eur, "Output written to " + logName + "\n",
               fmt::format("Log file incomplete: {}: no space left on device; it holds the report "
                           "up to line 20 of {} (stamped {})\n",
                           logName, reportLines, stamp20));
  ASSERT_NE(incomplete, eur);
  const std::pair<std::string_view, std::string> reports[] = {
      {"open-internet-eur", eur},
      {"udp-123-blocked", docReport("udp-123-blocked")},
      {"web-filter", docReport("web-filter")},
      {"log-file-not-created", docReport("log-file-not-created")},
      {"log file incomplete", incomplete}};
  for (const auto& [name, log] : reports) {
    const Explanation want = explain(log);
    for (const std::size_t width : {48, 60}) {
      for (const bool keepBlank : {true, false}) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(width) +
                     (keepBlank ? ", blank kept" : ", blank dropped"));
        const std::string copy = wrapAtBlanks(log, width, keepBlank);
        ASSERT_NE(copy, log);
        const Explanation x = explain(copy);
        EXPECT_EQ(verdictId(x.verdict), verdictId(want.verdict));
        EXPECT_EQ(x.mainFault, want.mainFault);
        EXPECT_EQ(x.run.logFileIncomplete, want.run.logFileIncomplete);
        EXPECT_EQ(x.run.logFileFailed, want.run.logFileFailed);
      }
    }
  }
  ASSERT_NE(explain(incomplete).mainFault, nullptr);
  EXPECT_EQ(explain(incomplete).mainFault->id, "log_file_incomplete");
}

// Lines of one shape wrapped at blanks give pieces of one length (here the MQTT header and two
// brokers' TLS lines at 72 columns), which is no hard cut: lines the wrap left whole are longer.
TEST(Explain, PiecesOfOneLengthFromAWrapAtBlanksAreNoHardCut) {
  std::string log = docReport("open-internet-eur");
  for (const auto& [from, to] :
       {std::pair{"203.0.113.31", "203.0.113.101"}, std::pair{"203.0.113.32", "203.0.113.102"},
        std::pair{"203.0.113.33", "203.0.113.103"}, std::pair{"203.0.113.41", "203.0.113.101"}}) {
    log = replaced(log, from, to);
  }
  std::string wrapped;
  std::map<std::size_t, std::size_t> pieceLengths;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t nl = log.find('\n', at);
    std::string line = log.substr(at, nl - at);
    at = nl + 1;
    while (line.size() > 72) {
      const std::size_t blank = line.rfind(' ', 72);
      ++pieceLengths[blank];
      wrapped += line.substr(0, blank) + "\n";
      line = line.substr(blank + 1);
    }
    wrapped += line + "\n";
  }
  ASSERT_EQ(pieceLengths.size(), 1u);
  ASSERT_EQ(pieceLengths.begin()->second, 3u);
  const Explanation want = explain(log);
  const Explanation x = explain(wrapped);
  EXPECT_EQ(verdictId(x.verdict), verdictId(want.verdict));
  EXPECT_EQ(x.area(Area::kMqtt).verdict, Verdict::kOk);
  EXPECT_TRUE(x.area(Area::kMqtt).unrecognised.empty());
}

// Several runs in one input: the newest is explained, and an older one that reads worse is
// said.
TEST(Explain, TheNewestRunIsExplainedAndAWorseOneIsSaid) {
  const std::string healthy = docReport("open-internet-eur");
  const std::string blocked =
      replaced(docReport("udp-123-blocked"), "1215-041632Z", "1217-093000Z");
  // Top-posted: the new run (UDP 123 blocked) above, the older healthy one quoted below.
  const Explanation top =
      explain(blocked + "\nOn Tue, support wrote:\n" + replaced("> " + healthy, "\n", "\n> "));
  EXPECT_EQ(top.mainFault->id, "time_blocked");
  EXPECT_EQ(top.exitStatus(), 1);
  // Bottom-posted the other way round: the healthy run is newer by its log file's name.
  // The last name a year can give (month, day, time of day), later than the blocked run's.
  const Explanation bottom =
      explain(replaced("> " + blocked, "\n", "\n> ") + "\n" +
              replaced(healthy, logNameOf(healthy), "lumivane-network-checker-1231-235959Z.log"));
  EXPECT_EQ(bottom.verdict, Verdict::kOk);
  const auto notes = faults(bottom, Area::kRun);
  EXPECT_NE(std::find(notes.begin(), notes.end(), "worse_run_in_input"), notes.end());
}

TEST(Explain, OtherVersionsAndUnknownLines) {
  std::string log =
      replaced(docReport("open-internet-eur"), "1.0.9 2021-02-25", "2.4.0 2027-01-01");
  log = withLineAfter(log, "  Answers: eur", "  Mirror: eu-west");
  const Explanation x = explain(log);
  EXPECT_EQ(x.run.version, "2.4.0");
  EXPECT_EQ(x.run.date, "2027-01-01");
  EXPECT_EQ(faults(x, Area::kRun), std::vector<std::string>{"other_version"});
  EXPECT_EQ(x.area(Area::kRun).verdict, Verdict::kOk);
  EXPECT_EQ(x.area(Area::kRegion).verdict, Verdict::kUnrecognised);
  ASSERT_EQ(x.area(Area::kRegion).unrecognised.size(), 1u);
  EXPECT_EQ(x.area(Area::kRegion).unrecognised[0].text, "Mirror: eu-west");
  EXPECT_EQ(x.verdict, Verdict::kUnrecognised);
  EXPECT_EQ(x.exitStatus(), 1);

  // A cause no row knows is shown, not guessed at.
  const std::string odd =
      replaced(docReport("udp-123-blocked"), "i/o timeout", "a brand new cause");
  const Explanation y = explain(odd);
  EXPECT_EQ(y.area(Area::kTime).verdict, Verdict::kUnrecognised);
  EXPECT_TRUE(y.area(Area::kTime).findings.empty());
}

TEST(Explain, LogFileNotCreatedAndEarlierRuns) {
  const std::string eur = docReport("open-internet-eur");
  const std::string failed =
      "    0.000   error: creating log file: open "
      "/opt/nc/lumivane-network-checker-1215-041632Z.log: "
      "permission denied\n" +
      eur.substr(0, eur.find("Output written")) + "Press enter to exit\n";
  const Explanation x = explain(failed);
  EXPECT_TRUE(x.run.logFileFailed);
  EXPECT_EQ(faults(x, Area::kRun), std::vector<std::string>{"log_file_not_created"});
  EXPECT_EQ(x.mainFault->id, "log_file_not_created");
  for (const Area a : kAreas) {
    if (a == Area::kRun) continue;
    EXPECT_EQ(x.area(a).verdict, Verdict::kOk) << areaId(a);
  }

  // A reused file: an earlier run's lines, then this run's. The last run is explained.
  const std::string log = eur.substr(0, eur.find(" END\n") + 5);
  const std::string two = "earlier content\n" +
                          replaced(docReport("udp-123-blocked"), "Press enter to exit\n", "") + log;
  const Explanation y = explain(two);
  EXPECT_EQ(y.verdict, Verdict::kOk);
  EXPECT_EQ(y.exitStatus(), 0);
  std::vector<std::string> notes = faults(y, Area::kRun);
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes,
            (std::vector<std::string>{"several_runs", "text_around_report", "worse_run_in_input"}));
}

TEST(Explain, InputsThatAreNoReport) {
  for (const std::string_view text : {std::string_view(""), std::string_view("hello\nworld\n"),
                                      std::string_view("\x89PNG\r\n\x1a\n\0\0", 10),
                                      std::string_view("    0.000 not a header\n")}) {
    const Explanation x = explain(text);
    EXPECT_FALSE(x.isReport);
    EXPECT_EQ(x.exitStatus(), 2);
  }
}

TEST(Explain, EveryStampFormIsRead) {
  const std::string text =
      "    0.000 BEGIN (version 1.0.9 2021-02-25)\n"
      " 3:04.005 NETWORK CHECK\n"
      " 2:03:04.005   error: getting default gateway: Invalid linux route file\n"
      "1d 02:03:04.005   error: could not identify in-use network interface\n"
      "12d 00:00:00.000 END\n";
  const Explanation x = explain(text);
  EXPECT_EQ(faults(x, Area::kLocalNetwork), std::vector<std::string>{"no_gateway"});
  EXPECT_EQ(x.area(Area::kLocalNetwork).findings[0].lines, (std::vector<std::size_t>{3, 4}));
  EXPECT_EQ(*x.run.lastStampMs, 12LL * 86400000);
  EXPECT_TRUE(x.run.complete);
}

// Reports made from the healthy one with one part changed, for faults the example reports do
// not hold.
TEST(Explain, FaultsOfChangedReports) {
  const std::string eur = docReport("open-internet-eur");
  // A line added after the region's error takes that line's stamp.
  const std::string unexpectedAnswer =
      "Answers: EUR\n" +
      stampAt(docReport("region-failed"), "error: lookup region.lumivane.com on 203.0.113.53:53") +
      "  error: DNS TXT lookup returned something unexpected: 'EUR'";
  // The region unknown, the run checks every service set: the TXT query dropped, and port 80
  // dropped for the captive pages and every set's firmware host.
  const auto firmwareDropped = droppedConnects(docReport("region-failed"), "80");
  ASSERT_EQ(firmwareDropped.size(), std::size(nc::kServiceSets));
  std::vector<LineEdit> txtAndPort80Dropped = {
      {"53:53: no TXT record", "53:53: i/o timeout"},
      {"gstatic.com/generate_204 [OK]", "gstatic.com/generate_204: error: timeout"},
      {"google.cn/generate_204 [OK]", "google.cn/generate_204: error: timeout"},
      {"blank.html [OK]", "blank.html: error: timeout"},
      {"success.html [OK]", "success.html: error: timeout"}};
  for (const auto& [from, to] : firmwareDropped) txtAndPort80Dropped.push_back({from, to});
  struct Case {
    std::string_view name;
    std::vector<LineEdit> edits;
    Expect want;
    std::string_view base = "open-internet-eur";  // the example report edited
  };
  const Case cases[] = {
      {"web filter",
       {{"blank.html [OK]", "blank.html: error: expected code 200, got 403"}},
       {{Area::kCaptivePortal, {"web_filter"}}}},
      {"sinkholed name",
       {{"servers: 203.0.113.41", "servers: 0.0.0.0"},
        {"TCP connect 203.0.113.41:443: [OK]",
         "TCP connect 0.0.0.0:443: dial tcp 0.0.0.0:443: connection refused"},
        {"SSL connect 203.0.113.41:443 as api.lumivane.com: [OK]",
         "SSL connect 0.0.0.0:443 as api.lumivane.com: dial tcp 0.0.0.0:443: connection refused"}},
       {{Area::kDns, {"dns_filtered"}}, {Area::kApi, {"service_sinkholed"}}}},
      {"every name one address, certificates of another",
       {{"brokers: 203.0.113.31, 203.0.113.32, 203.0.113.33", "brokers: 10.9.9.9"},
        {"servers: 203.0.113.41", "servers: 10.9.9.9"},
        {"servers: 203.0.113.51", "servers: 10.9.9.9"},
        {"as api.lumivane.com: [OK]",
         "as api.lumivane.com: tls handshake with 10.9.9.9:443: certificate is not valid for "
         "api.lumivane.com; presented certificate: subject \"CN=portal\", issuer \"CN=portal\""}},
       {{Area::kDns, {"dns_hijack"}}, {Area::kApi, {"tls_wrong_name"}}}},
      {"every name one front end, all verified",
       {{"brokers: 203.0.113.31, 203.0.113.32, 203.0.113.33", "brokers: 10.9.9.9"},
        {"servers: 203.0.113.41", "servers: 10.9.9.9"},
        {"servers: 203.0.113.51", "servers: 10.9.9.9"}},
       {}},
      {"a default route through a device",
       {{"Default gateway: 198.51.100.1", "Default gateway: 0.0.0.0"}},
       {}},
      {"a name answered with 0.0.0.0, where this machine listens",
       {{"servers: 203.0.113.51", "servers: 0.0.0.0"},
        {"TCP connect 203.0.113.51:80: [OK]", "TCP connect 0.0.0.0:80: [OK]"}},
       {{Area::kDns, {"dns_filtered"}}, {Area::kFirmware, {"service_sinkholed"}}}},
      {"the region's TXT query dropped, port 80 dropped",
       txtAndPort80Dropped,
       {{Area::kDns, {"dns_txt_dropped"}},
        {Area::kRegion, {"region_failed"}},
        {Area::kCaptivePortal, {"web_timeout"}},
        {Area::kFirmware, {"tcp_dropped"}}},
       "region-failed"},
      {"web requests time out while port 80 connects (a proxy, an https redirect, a filter)",
       {{"gstatic.com/generate_204 [OK]", "gstatic.com/generate_204: error: timeout"},
        {"google.cn/generate_204 [OK]", "google.cn/generate_204: error: timeout"},
        {"blank.html [OK]", "blank.html: error: timeout"}},
       {{Area::kCaptivePortal, {"web_requests_held"}}}},
      {"a proxy in the environment that is down",
       {{"gstatic.com/generate_204 [OK]",
         "gstatic.com/generate_204: error: failed to connect to proxy.corp port 3128: connection "
         "refused"},
        {"google.cn/generate_204 [OK]",
         "google.cn/generate_204: error: failed to connect to proxy.corp port 3128: connection "
         "refused"}},
       {{Area::kCaptivePortal, {"proxy_down"}}}},
      {"a portal redirecting to a login host the DNS does not know",
       {{"gstatic.com/generate_204 [OK]",
         "gstatic.com/generate_204: error: dial tcp: lookup login.portal.example on "
         "203.0.113.53:53: no such host"},
        {"google.cn/generate_204 [OK]",
         "google.cn/generate_204: error: dial tcp: lookup login.portal.example on "
         "203.0.113.53:53: no such host"}},
       {{Area::kCaptivePortal, {"captive_portal"}}}},
      {"interception beside a malformed certificate in the bundle",
       {{"as api.lumivane.com: [OK]",
         "as api.lumivane.com: tls handshake with 203.0.113.41:443: certificate signed by unknown "
         "authority; presented certificate: subject \"CN=api.lumivane.com\", issuer \"CN=Firewall "
         "CA\"; trust store: /etc/ssl/certs/ca-certificates.crt: 1 malformed certificate skipped"}},
       {{Area::kApi, {"tls_intercepted", "trust_store_skipped"}}}},
      {"a DNS server that answers the query as malformed",
       {{"53:53: no TXT record", "53:53: server rejected the query as malformed"}},
       {{Area::kDns, {"dns_broken"}}, {Area::kRegion, {"region_failed"}}},
       "region-failed"},
      {"expired certificate",
       {{"as api.lumivane.com: [OK]",
         "as api.lumivane.com: tls handshake with 203.0.113.41:443: certificate has expired "
         "(current time 2026-12-15 04:16:32 UTC, valid from 2020-01-01 to 2021-01-01); presented "
         "certificate: subject \"CN=x\", issuer \"CN=y\""}},
       {{Area::kApi, {"tls_expired"}}}},
      {"firmware port dropped",
       {{"TCP connect 203.0.113.51:80: [OK]",
         "TCP connect 203.0.113.51:80: dial tcp 203.0.113.51:80: i/o timeout after 15s"}},
       {{Area::kFirmware, {"tcp_dropped"}}}},
      {"region unknown",
       {{"error: lookup region.lumivane.com on 203.0.113.53:53: no TXT record", unexpectedAnswer}},
       {{Area::kRegion, {"region_unknown"}}},
       "region-failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text =
        editedByLine(c.base == "open-internet-eur" ? eur : docReport(c.base), c.edits);
    ASSERT_TRUE(text.has_value()) << text.error();
    expectFaults(explain(*text), c.want);
  }
}

// A row's condition is data: a row may hold only while another check's connect passed, and only
// for the lines of one section, so that such a row needs no code of its own.
TEST(Explain, ARowHoldsForItsSectionWhileAnotherChecksConnectPassed) {
  std::vector<Rule> table = {Rule{"test_mqtt_while_api", Area::kMqtt, Subject::kTcp, "timeout",
                                  Severity::kProblem, "the MQTT port is blocked while 443 is open",
                                  "pattern", "meaning", "tell",
                                  When(Condition::kConnectPassed, Area::kApi, Area::kMqtt)}};
  table.insert(table.end(), rules().begin(), rules().end());
  EXPECT_EQ(conditionText(table[0].when),
            "the line is the MQTT check's, and a TCP or SSL connect of the API check passed");

  // Every connect of MQTT (8884) and of the firmware (80) dropped; the API's (443) as the
  // healthy run has them, or dropped too.
  const std::string eur = docReport("open-internet-eur");
  auto mqttAndFirmware = droppedConnects(eur, "8884");
  ASSERT_EQ(mqttAndFirmware.size(), 6u);  // three brokers, TCP and SSL each
  for (auto& e : droppedConnects(eur, "80")) mqttAndFirmware.push_back(std::move(e));
  auto everything = mqttAndFirmware;
  for (auto& e : droppedConnects(eur, "443")) everything.push_back(std::move(e));
  ASSERT_EQ(everything.size(), 9u);

  const auto edited = [&eur](const std::vector<std::pair<std::string, std::string>>& edits) {
    std::vector<LineEdit> byLine;
    for (const auto& [from, to] : edits) byLine.push_back({from, to});
    const auto text = editedByLine(eur, byLine);
    EXPECT_TRUE(text.has_value()) << text.error();
    return text.value_or("");
  };
  const struct {
    std::string_view name;
    std::string text;
    std::string_view mqtt;
  } cases[] = {
      {"the API passes", edited(mqttAndFirmware), "test_mqtt_while_api"},
      {"the API dropped too", edited(everything), "tcp_dropped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Explanation x = explain(c.text, false, table);
    EXPECT_EQ(faults(x, Area::kMqtt), std::vector<std::string>{std::string(c.mqtt)});
    // The firmware's dropped connect is no MQTT line: the row is not its.
    EXPECT_EQ(faults(x, Area::kFirmware), std::vector<std::string>{"tcp_dropped"});
  }
}

// The edits of FaultsOfChangedReports find their line by text: a line added elsewhere to the
// report that holds the same text must stop the test, naming the edit, not take the edit too.
TEST(Explain, ReportEditsTakeExactlyOneLine) {
  const std::string eur = docReport("open-internet-eur");
  const std::string edit = "blank.html: error: expected code 200, got 403";
  const auto once = editedByLine(eur, {{"blank.html [OK]", edit}});
  ASSERT_TRUE(once.has_value()) << once.error();
  EXPECT_EQ(*once, replaced(eur, "blank.html [OK]", edit));

  // The same text on a second line (a note typed into the copy, a page added to the table).
  const std::string twice =
      withLineAfter(eur, "  Answers: eur", "  http://www.google.com/blank.html [OK]");
  ASSERT_NE(twice, eur);
  const struct {
    std::string_view name;
    std::string text;
    std::vector<LineEdit> edits;
    std::string error;
  } refused[] = {
      {"text on two lines",
       twice,
       {{"blank.html [OK]", edit}},
       "the edit of 'blank.html [OK]' matches 2 lines of the report, not one"},
      {"text on no line",
       eur,
       {{"blank.htm [OK]", edit}},
       "the edit of 'blank.htm [OK]' matches 0 lines of the report, not one"},
      {"text across a line end",
       eur,
       {{"[OK]\n    0.007   http://www.apple.com", "x"}},
       "the edit of '[OK]\n    0.007   http://www.apple.com' matches 0 lines of the report, not "
       "one"},
      // Edits are made in turn: one whose text an earlier edit put on a second line is refused.
      {"text an earlier edit doubled",
       eur,
       {{"Answers: eur", "Answers: eur\n    0.007   Answers: eur"}, {"Answers: eur", "x"}},
       "the edit of 'Answers: eur' matches 2 lines of the report, not one"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const auto text = editedByLine(c.text, c.edits);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), c.error);
  }
}

TEST(Explain, OutsideBytesAreEscapedAndInputIsBounded) {
  const std::string eur = docReport("open-internet-eur");
  const std::string evil = withLineAfter(eur, "  Answers: eur", "\x1b]0;owned\x07\x1b[2J\\");
  const Explanation x = explain(evil);
  ASSERT_EQ(x.area(Area::kRegion).unrecognised.size(), 1u);
  EXPECT_EQ(x.area(Area::kRegion).unrecognised[0].text, "\\x1b]0;owned\\x07\\x1b[2J\\\\");

  // Far more lines than a report has: read up to the bound, and said so.
  const std::string endLine = lineWith(eur, " END");
  std::string many = eur.substr(0, eur.find(endLine));
  for (int i = 0; i < 30000; ++i) many += endLine.substr(0, 10) + "  odd line\n";
  const Explanation y = explain(many);
  EXPECT_TRUE(y.isReport);
  std::size_t shown = 0;
  std::size_t more = 0;
  for (const AreaReport& r : y.areas) {
    shown += r.unrecognised.size();
    more += r.moreUnrecognised;
  }
  EXPECT_EQ(shown, kMaxShownLines);
  EXPECT_LT(shown + more, kMaxLines);
  const auto notes = faults(y, Area::kRun);
  EXPECT_NE(std::find(notes.begin(), notes.end(), "input_cut"), notes.end());

  const Explanation z = explain(std::string(kMaxInputBytes + 10, 'x'));
  EXPECT_FALSE(z.isReport);
}

}  // namespace
}  // namespace nce
