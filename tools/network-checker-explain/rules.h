// The explainer's knowledge in one table: which report lines mean which fault, what that means
// and what to tell the customer. The explainer decides by this table alone, and the triage guide
// for support staff (docs/triage.md) is printed from it.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace nce {

// The parts of a run a verdict is given for, in the order they are shown.
enum class Area {
  kRun,
  kLocalNetwork,
  kCaptivePortal,
  kDns,
  kRegion,
  kTime,
  kMqtt,
  kApi,
  kFirmware,
};
inline constexpr Area kAreas[] = {Area::kRun,  Area::kLocalNetwork, Area::kCaptivePortal,
                                  Area::kDns,  Area::kRegion,       Area::kTime,
                                  Area::kMqtt, Area::kApi,          Area::kFirmware};

// "local_network": the name in --json output.
std::string_view areaId(Area area);
// "local network": the name people read.
std::string_view areaTitle(Area area);

// What a line is, as far as its shape tells. The cause words then pick the rule.
enum class Subject {
  kLogFileError,           // "  error: creating log file: open PATH: CAUSE"
  kLogFileIncomplete,      // "Log file incomplete: NAME: REASON; ..." (a closing line)
  kRunCut,                 // no END line: the run was cut short (a whole-report finding)
  kManyRuns,               // more than one BEGIN line in one file
  kWorseRun,               // another run in the input reads worse than the one explained
  kForeignVersion,         // a BEGIN line of a version whose wording may differ
  kInputCut,               // the input was longer than the explainer reads
  kOutsideReport,          // lines before the report's first line or after its last
  kStrayText,              // a line without a stamp inside the report: typed or pasted text
  kSectionOpen,            // a section whose probes do not all have their outcome line
  kSectionMissing,         // a whole run without a service set's section of a check
  kGateway,                // "  Default gateway: ADDR"
  kGatewayError,           // "  error: getting default gateway: CAUSE"
  kNoInterface,            // "  error: could not identify in-use network interface"
  kInterfacesError,        // "  error: getting network interfaces: CAUSE"
  kCaptiveError,           // "  URL: error: CAUSE"
  kCaptiveRedirectLookup,  // the same, naming the lookup of a host other than the page's own
  kLookup,                 // a failed DNS lookup in any section: "lookup NAME on SERVER: CAUSE"
  kSlowLookup,             // a lookup that answered, seconds after it was asked
  kSinkholeAddress,        // a service name that resolved to 0.0.0.0 or a loopback address
  kOneAddressForAll,       // every service name resolved to the same single address
  kRegionAnswers,          // "  Answers: TEXT"
  kRegionError,            // the region check's "  error: CAUSE"
  kTimeError,              // "  HOST: error: CAUSE" in the time section
  kServiceLookup,          // "  error: DNS A record fetch for 'HOST': CAUSE" (MQTT, API, firmware)
  kTcp,              // "    TCP connect ADDR:PORT: CAUSE", or a TLS probe that failed to connect
  kTls,              // "    SSL connect ADDR:PORT as HOST: CAUSE"
  kSinkholeConnect,  // a probe that passed at 0.0.0.0 or a loopback address: this machine itself
  kTrustStoreNote,   // a TLS line whose trust-store part names only skipped certificates
  kBehindPortal,     // a firmware connect that passed, in a report that shows a portal
};

// What must also hold, across the whole report, for a row to apply: the conditions one section
// cannot see alone. Each is decided once per report from its lines.
enum class Condition {
  kAlways,
  kNoWayOut,          // nothing beyond the machine answered: no name resolved, no page or
                      // server reached
  kWayOut,            // something beyond the machine answered
  kNoRoute,           // nothing beyond answered, and the kernel said it has no route
  kNoLookupAnswered,  // no lookup of the run got an answer
  kTxtAloneSilent,    // the region's TXT lookup timed out while A lookups answered
  kDnsSlow,           // lookups that answered took seconds
  kTlsVerified,       // every TLS probe of the run verified
  kTrustStoreFaulty,  // the line's trust-store part names more than skipped certificates
  kOtherHost,         // the line's failure is about a host other than the probed one (a
                      // redirect's target)
  kConnectPassed,     // a TCP or SSL connect of another check (When::other) reached a server
};

// A row's condition. Most rows name a Condition alone; kConnectPassed names the check whose
// connect passed, and may keep the row to the lines of one service's section (`in`), for a row
// of a subject every service section has (perService).
struct When {
  Condition condition = Condition::kAlways;
  Area other = Area::kRun;  // kConnectPassed: the check whose connect passed
  Area in = Area::kRun;     // the section whose lines the row is for; kRun for every section
  constexpr When(Condition c) : condition(c) {}  // implicit: a row names its condition alone
  constexpr When(Condition c, Area otherCheck, Area onlyIn = Area::kRun)
      : condition(c), other(otherCheck), in(onlyIn) {}
  bool operator==(const When&) const = default;
};

enum class Severity {
  kProblem,     // a fault: the area's verdict is "problem"
  kIncomplete,  // the report stops inside the area: its verdict is "incomplete"
  kNotChecked,  // the area could not be checked because of a fault named elsewhere
  kNote,        // worth knowing, not a fault
};

// One row: lines of `subject` whose cause text matches `words`, in a report where `when` holds,
// are this fault. `words` holds alternatives separated by '|'; an alternative's parts separated
// by '*' must all appear, in that order; blanks are not compared, so a line an email client
// broke inside a word still matches. An empty `words` matches any cause. The first matching row
// wins, so a narrower row comes before a wider one.
struct Rule {
  std::string_view id;
  Area area;  // ignored for the per-service subjects (perService): the line's section tells
  Subject subject;
  std::string_view words;
  Severity severity;
  std::string_view title;    // the fault in a few words
  std::string_view pattern;  // what the lines look like, for the guide
  std::string_view meaning;  // what a support engineer should conclude
  std::string_view tell;     // what to tell the customer, in plain words
  When when = Condition::kAlways;
  // A fault that stops most of what follows (no way out, a portal, DNS down): while it is the
  // main fault, the other areas' advice defers to it.
  bool first = false;
};

// The condition in words, for the guide ("" for kAlways).
std::string conditionText(const When& when);

std::span<const Rule> rules();

// Subjects seen in the MQTT, API and firmware sections alike: their rows serve all three.
bool perService(Subject subject);

// Whether `cause` matches a row's `words` (blanks are not compared).
bool wordsMatch(std::string_view words, std::string_view cause);

// The first row of `table` for `subject` whose words match `cause` and whose condition `holds`,
// or none. Without `holds`, only rows that hold always are asked.
const Rule* findRule(Subject subject, std::string_view cause,
                     const std::function<bool(const When&)>& holds = {},
                     std::span<const Rule> table = rules());

const Rule* ruleById(std::string_view id);

// The triage guide, docs/triage.md, as printed from the table.
std::string triageMarkdown();

}  // namespace nce
