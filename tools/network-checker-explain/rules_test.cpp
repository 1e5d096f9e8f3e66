/*
 * Checks the rule table and the code that reads it. Two tests compare the table with the triage
 * guide, one byte for byte against docs/triage.md and one row by row. Another walks the rows for
 * missing texts and for rows that share an id but disagree. The last two feed sample cause texts
 * to wordsMatch and findRule, so a reordered or reworded row shows up as a different id.
 */
#include "rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace nce {
namespace {

TEST(Triage, GuideInDocsIsPrintedFromTheTable) {
  // Binary mode keeps line endings untranslated, so the comparison below is exact on every
  // platform.
  std::ifstream in(std::string(NCE_SOURCE_DIR) + "/docs/triage.md", std::ios::binary);
  ASSERT_TRUE(in) << "docs/triage.md is missing";
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), triageMarkdown())
      << "docs/triage.md differs from the rule table; rewrite it with\n"
         "  network-checker-explain --triage >docs/triage.md";
}

// The guide holds every row of the table, each under its id, whatever group it falls in.
TEST(Triage, GuideHoldsEveryRow) {
  const std::string guide = triageMarkdown();
  for (const Rule& rule : rules()) {
    // The closing backtick keeps an id from being found inside a longer id that begins with it.
    EXPECT_NE(guide.find("| `" + std::string(rule.id) + "`"), std::string::npos) << rule.id;
    const std::string when = conditionText(rule.when);
    if (!when.empty()) {
      EXPECT_NE(guide.find(std::string(when)), std::string::npos) << rule.id;
    }
  }
}

TEST(Rules, EveryRowIsComplete) {
  std::map<std::string_view, const Rule*> byId;
  for (const Rule& rule : rules()) {
    SCOPED_TRACE(rule.id);
    EXPECT_FALSE(rule.title.empty());
    EXPECT_FALSE(rule.pattern.empty());
    EXPECT_FALSE(rule.meaning.empty());
    // Rows of the other severities may leave `tell` empty.
    if (rule.severity == Severity::kProblem) {
      EXPECT_FALSE(rule.tell.empty());
    }
    // One id is one fault: rows sharing it (two shapes of one fault) agree on area and weight.
    auto [it, fresh] = byId.emplace(rule.id, &rule);
    // emplace keeps the first row of an id, so each later row with that id is compared with the
    // first.
    if (!fresh) {
      EXPECT_EQ(it->second->area, rule.area);
      EXPECT_EQ(it->second->severity, rule.severity);
      EXPECT_EQ(it->second->first, rule.first);
    }
  }
}

TEST(Rules, WordsMatchAlternativesAndPartsInOrder) {
  struct Case {
    std::string_view words, cause;
    bool match;
  };
  // Without a '*', an alternative must appear in one piece. In the last case "code 204, got 4"
  // fails because "got 200" follows the code, and the later "got 42" does not count.
  const Case cases[] = {
      {"", "anything", true},
      {"timeout", "read udp 1.2.3.4:5->6.7.8.9:123: i/o timeout", true},
      {"timeout", "i/o timeout after 15s", true},
      {"servfail|server failure", "lookup a on b: server failure (servfail)", true},
      {"servfail|server failure", "lookup a on b: no such host", false},
      {"unknown authority*(self-signed)", "signed by unknown authority; ... (self-signed)", true},
      {"unknown authority*(self-signed)", "(self-signed) then unknown authority", false},
      {"stopped after * redirects", "stopped after 10 redirects", true},
      {"code 204, got 4", "expected code 204, got 200; expected body of length 0, got 42", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.words) + " / " + std::string(c.cause));
    EXPECT_EQ(wordsMatch(c.words, c.cause), c.match);
  }
}

TEST(Rules, NarrowRowsComeBeforeWideOnes) {
  struct Case {
    Subject subject;
    std::string_view cause, id;
  };
  // Several causes would fit more than one row: "lookup a on b: i/o timeout" also contains
  // "timeout", which alone gives web_timeout, so the lookup row has to come first.
  const Case cases[] = {
      {Subject::kTls,
       "tls handshake with 1.2.3.4:443: certificate signed by unknown authority; presented "
       "certificate: subject \"CN=x\", issuer \"CN=x\" (self-signed)",
       "tls_self_signed"},
      {Subject::kTls,
       "tls handshake with 1.2.3.4:443: certificate signed by unknown authority; presented "
       "certificate: subject \"CN=x\", issuer \"CN=Firewall\"",
       "tls_intercepted"},
      {Subject::kCaptiveError, "expected code 204, got 403", "web_filter"},
      {Subject::kCaptiveError,
       "expected code 200, got 404; expected response body to contain 'Success', but it didn't "
       "[[not found...]]",
       "web_error_status"},
      {Subject::kCaptiveError, "expected code 204, got 200", "captive_portal"},
      {Subject::kCaptiveError, "dial tcp: lookup a on b: i/o timeout", "captive_not_checked"},
      {Subject::kCaptiveError, "timeout", "web_timeout"},
      {Subject::kTimeError, "read udp a->b:123: connection refused", "time_refused"},
      {Subject::kTimeError, "lookup time.x on b: i/o timeout", "time_not_checked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    // No `holds` is passed, so rows with a condition are skipped and only the order of the
    // unconditional ones is tested.
    const Rule* rule = findRule(c.subject, c.cause);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->id, c.id);
  }
  // An unknown cause must give null, so an unconditional row with empty words for this subject
  // would fail here.
  EXPECT_EQ(findRule(Subject::kTimeError, "something new"), nullptr);
}

}  // namespace
}  // namespace nce
