/*
 * Checks the text, JSON and summary output by running small reports through explain() and
 * comparing what the renderers make of the result. Most cases share one cut-off report, whose last
 * line holds a quote, a backslash and an escape character so that every layer of escaping is
 * exercised. Unreadable files are built by hand, with just a name and a read error. Many
 * expectations are exact strings, so a change to a label, a column width or the order of the JSON
 * fields has to be made here too.
 */
#include "render.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace nce {
namespace {

// Pairs a name with an explanation of the given text without opening any file, so the name can be
// anything a test needs. The read error stays empty, which marks the input as read.
Explained explained(std::string file, std::string_view text) {
  Explained e;
  e.file = std::move(file);
  e.explanation = explain(text);
  return e;
}

constexpr std::string_view kCutReport =
    "    0.000 BEGIN (version 1.0.9 2021-02-25)\n"
    "    0.000 \n"
    "    0.000 NETWORK CHECK\n"
    "    0.001   error: getting default gateway: Invalid linux route file\n"
    "    0.001 \n"
    "    0.001 CAPTIVE PORTAL CHECK\n"
    "    3.003   http://www.google.com/blank.html: error: \"odd\" \\ \x1b[2J\n";

TEST(Render, SummaryLinePerFile) {
  // The name holds a real escape character, which must come out as the four printable characters
  // \x1b; the slash stays as it is.
  const Explained e = explained("day/\x1b[2Jone.log", kCutReport);
  EXPECT_EQ(summaryLine(e),
            "day/\\x1b[2Jone.log: problem; main fault no_gateway (no default gateway)");
  const Explained none = explained("notes.txt", "hello\n");
  EXPECT_EQ(summaryLine(none), "notes.txt: not a report");
  Explained unread;
  unread.file = "gone.log";
  unread.readError = "open gone.log: no such file or directory";
  EXPECT_EQ(summaryLine(unread), "gone.log: unreadable: open gone.log: no such file or directory");
  EXPECT_EQ(summaryLine(explained("blank.log", "\n\n")), "blank.log: empty");
}

TEST(Render, TextNamesVerdictsLinesMeaningAndWhatToTell) {
  const std::string text = renderText(explained("r.log", kCutReport));
  // 3003 ms is shown as "3.0 s" because the tenths are cut off, and "ran" is used because the
  // report has no END line.
  EXPECT_NE(
      text.find("network-checker 1.0.9 (2021-02-25) report, cut short (no END line), ran 3.0 s"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find("local network   PROBLEM\n  no default gateway [no_gateway]\n    seen: line 4\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("tell the customer: The computer is not connected"), std::string::npos);
  // "MQTT" is padded to 16 characters, and the reason in brackets is the area's absence text.
  EXPECT_NE(text.find("MQTT            not checked (the report ends before this check)"),
            std::string::npos);
  EXPECT_NE(text.find("unrecognised line 7:"), std::string::npos);
  // The odd line carries an escape character, so this loop fails if any path prints input text
  // raw, where it could control the reader's terminal.
  for (const char c : text) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7e)) << static_cast<int>(c);
  }
}

// Behind a portal, the other areas' failures may all be the portal's doing: the customer is told
// to deal with the portal first, not to have the firewall opened as well.
TEST(Render, AdviceDefersToAMainFaultThatStopsTheRest) {
  std::ifstream in(std::string(NCE_SOURCE_DIR) + "/docs/reports/captive-portal.txt");
  std::stringstream report;
  report << in.rdbuf();
  const Explained e = explained("portal.log", report.str());
  const Explanation& x = e.explanation;
  ASSERT_EQ(x.mainFault->id, "captive_portal");
  const Finding& portal = x.area(Area::kCaptivePortal).findings.at(0);
  // The main fault keeps its own advice; only other problems are put off because of it.
  EXPECT_EQ(advice(x, portal), portal.rule->tell);
  const Finding& time = x.area(Area::kTime).findings.at(0);
  EXPECT_EQ(time.rule->id, "time_refused");
  EXPECT_EQ(advice(x, time),
            "nothing for this yet: it may follow from the main fault (a captive portal (login "
            "page)). Deal with that first, then run the checker again.");
  const std::string text = renderText(e);
  EXPECT_EQ(text.find("allow outgoing"), std::string::npos) << text;
}

TEST(Render, JsonEscapesAndCarriesTheVersion) {
  Explained unread;
  // Two bytes that form a valid UTF-8 character, then one that can never occur in UTF-8, so that
  // both ways through jsonExact are taken in one name.
  unread.file = "caf\xc3\xa9\xff.log";
  unread.readError = "open: no such file or directory";
  const std::string json = renderJson(
      {explained("a\"b", kCutReport), explained("x", "no\n"), explained("e", ""), unread});
  EXPECT_TRUE(
      json.starts_with("{\"format\":\"network-checker-explain\",\"version\":2,\"files\":["));
  EXPECT_NE(json.find("{\"file\":\"a\\\"b\",\"file_shown\":\"a\\\"b\",\"verdict\":\"problem\","
                      "\"main_fault\":\"no_gateway\""),
            std::string::npos);
  EXPECT_NE(json.find("\"file\":\"x\",\"file_shown\":\"x\",\"verdict\":\"not a report\""),
            std::string::npos);
  EXPECT_NE(json.find("\"file\":\"e\",\"file_shown\":\"e\",\"verdict\":\"empty\""),
            std::string::npos);
  // A file name as it is (UTF-8 as JSON escapes, a stray byte as U+FFFD), and as shown.
  EXPECT_NE(
      json.find(
          "\"file\":\"caf\\u00e9\\ufffd.log\",\"file_shown\":\"caf\\\\xc3\\\\xa9\\\\xff.log\","
          "\"verdict\":\"unreadable\""),
      std::string::npos)
      << json;
  // The unrecognised captive line: escaped for the terminal, then quotes and backslashes for
  // JSON.
  EXPECT_NE(json.find("\"text\":\"http://www.google.com/blank.html: error: \\\"odd\\\" \\\\\\\\ "
                      "\\\\x1b[2J\""),
            std::string::npos)
      << json;
}

// A day's reports: the time from the file's name or from the log file a console copy names,
// counts most first, files without a main fault counted by verdict.
TEST(Render, SummaryRowsAndCountsPerMainFault) {
  // Adding the console's closing line gives the report a log file name, from which the time must
  // come when the file's own name has none.
  const std::string copy =
      std::string(kCutReport) + "Output written to lumivane-network-checker-0102-030405Z.log\n";
  Explained unread;
  unread.file = "gone.log";
  unread.readError = "open gone.log: no such file or directory";
  const std::vector<Explained> all = {
      explained("in/lumivane-network-checker-1231-235960Z.log", kCutReport),
      explained("ticket 7.txt", copy),
      explained("lumivane-network-checker-1332-000000Z.log", kCutReport),  // no such date
      explained("notes.txt", "hello\n"), unread};
  // Second 60 has to be accepted and shown as it is.
  EXPECT_EQ(runTime(all[0]), "12-31 23:59:60Z");
  EXPECT_EQ(runTime(all[1]), "01-02 03:04:05Z");
  // Month 13 is refused, and this report names no log file to fall back on, so the time stays
  // empty. The next case has a letter where a digit should be.
  EXPECT_EQ(runTime(all[2]), "");
  EXPECT_EQ(runTime(explained("lumivane-network-checker-0102-0304x5Z.log", kCutReport)), "");

  // The first name is the longest at 44 characters and sets the width of its column, with two
  // blanks after it. Of the two groups with a count of 1, "not a report" comes first because its
  // file does.
  const std::string text = renderSummary(all);
  EXPECT_EQ(
      text,
      "file                                          date and time    version  verdict       "
      "main fault\n"
      "in/lumivane-network-checker-1231-235960Z.log  12-31 23:59:60Z  1.0.9    problem       "
      "no_gateway\n"
      "ticket 7.txt                                  01-02 03:04:05Z  1.0.9    problem       "
      "no_gateway\n"
      "lumivane-network-checker-1332-000000Z.log     -                1.0.9    problem       "
      "no_gateway\n"
      "notes.txt                                     -                -        not a report  -\n"
      "gone.log                                      -                -        unreadable    -\n"
      "\n"
      "main faults of 5 files:\n"
      "     3  no_gateway (no default gateway)\n"
      "     1  none: not a report\n"
      "     1  none: unreadable\n")
      << text;

  const std::string json = renderJson(all, true);
  EXPECT_NE(
      json.find("\n],\"summary\":{\"rows\":[\n{\"file_shown\":\"in/"
                "lumivane-network-checker-1231-235960Z.log\",\"time\":\"12-31 23:59:60Z\","
                "\"version\":\"1.0.9\",\"verdict\":\"problem\",\"main_fault\":\"no_gateway\"}"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"file_shown\":\"gone.log\",\"time\":null,\"version\":null,"
                      "\"verdict\":\"unreadable\",\"main_fault\":null}"),
            std::string::npos);
  // Checks the very end, so it also covers the closing brackets of the list, the summary and the
  // document.
  EXPECT_TRUE(json.ends_with(
      "\"main_faults\":[{\"main_fault\":\"no_gateway\",\"title\":\"no default gateway\","
      "\"verdict\":null,\"count\":3},{\"main_fault\":null,\"title\":null,\"verdict\":\"not a "
      "report\",\"count\":1},{\"main_fault\":null,\"title\":null,\"verdict\":\"unreadable\","
      "\"count\":1}]}}\n"))
      << json;
  // Without the summary the document is as before.
  EXPECT_TRUE(renderJson(all).ends_with("\n]}\n"));
  EXPECT_EQ(renderJson(all).find("summary"), std::string::npos);
}

}  // namespace
}  // namespace nce
