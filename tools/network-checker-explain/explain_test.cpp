#include "explain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace nce {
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
  EXPECT_EQ(x.area(Area::kApi).verdict, Verdict::kNotChecked);
  EXPECT_EQ(x.area(Area::kApi).absence, "the report ends before this check");
  EXPECT_EQ(x.mainFault->id, "time_blocked");

  // Cut in a healthy report: the cut is the fault.
  const std::string eur = docReport("open-internet-eur");
  const Explanation cut = explain(eur.substr(0, eur.find("API CONNECTION")));
  EXPECT_EQ(cut.mainFault->id, "run_cut_short");
  EXPECT_EQ(cut.exitStatus(), 1);

  // A log file cut by a size limit in the middle of a line: that piece of a line is part of
  // the cut, not a line of its own to place.
  const Explanation midLine = explain(eur.substr(0, eur.find(":8884 as mqtt-a") + 10));
  EXPECT_EQ(faults(midLine, Area::kRun), std::vector<std::string>{"run_cut_short"});
  EXPECT_TRUE(midLine.area(Area::kMqtt).unrecognised.empty());
  EXPECT_EQ(midLine.area(Area::kMqtt).verdict, Verdict::kOk);
}

TEST(Explain, OtherVersionsAndUnknownLines) {
  std::string log =
      replaced(docReport("open-internet-eur"), "1.0.9 2021-02-25", "2.4.0 2027-01-01");
  log = replaced(log, "  Answers: eur\n", "  Answers: eur\n    0.007   Mirror: eu-west\n");
  const Explanation x = explain(log);
  EXPECT_EQ(x.run.version, "2.4.0");
  EXPECT_EQ(x.run.date, "2027-01-01");
  EXPECT_EQ(faults(x, Area::kRun), std::vector<std::string>{"other_version"});
  EXPECT_EQ(x.area(Area::kRun).verdict, Verdict::kOk);
  EXPECT_EQ(x.area(Area::kRegion).verdict, Verdict::kUnrecognised);
  ASSERT_EQ(x.area(Area::kRegion).unrecognised.size(), 1u);
  EXPECT_EQ(x.area(Area::kRegion).unrecognised[0].text, "  Mirror: eu-west");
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
  EXPECT_EQ(notes, (std::vector<std::string>{"several_runs", "text_around_report"}));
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
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string_view>> edits;
    Expect want;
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
       {{Area::kDns, {"dns_filtered"}}, {Area::kApi, {"tcp_refused"}}}},
      {"every name one address",
       {{"brokers: 203.0.113.31, 203.0.113.32, 203.0.113.33", "brokers: 10.9.9.9"},
        {"servers: 203.0.113.41", "servers: 10.9.9.9"},
        {"servers: 203.0.113.51", "servers: 10.9.9.9"}},
       {{Area::kDns, {"dns_hijack"}}}},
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
       {{"Answers: eur",
         "Answers: EUR\n    0.007   error: DNS TXT lookup returned something "
         "unexpected: 'EUR'"}},
       {{Area::kRegion, {"region_unknown"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = eur;
    for (const auto& [from, to] : c.edits) {
      ASSERT_NE(text.find(from), std::string::npos) << from;
      text = replaced(text, from, to);
    }
    expectFaults(explain(text), c.want);
  }
}

TEST(Explain, OutsideBytesAreEscapedAndInputIsBounded) {
  const std::string eur = docReport("open-internet-eur");
  const std::string evil =
      replaced(eur, "  Answers: eur\n", "  Answers: eur\n    0.007 \x1b]0;owned\x07\x1b[2J\\\n");
  const Explanation x = explain(evil);
  ASSERT_EQ(x.area(Area::kRegion).unrecognised.size(), 1u);
  EXPECT_EQ(x.area(Area::kRegion).unrecognised[0].text, "\\x1b]0;owned\\x07\\x1b[2J\\\\");

  // Far more lines than a report has: read up to the bound, and said so.
  std::string many = eur.substr(0, eur.find("END"));
  for (int i = 0; i < 30000; ++i) many += "    0.007   odd line\n";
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
