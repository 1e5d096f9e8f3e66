// The explainer's knowledge in one table: which report lines mean which fault, what that means
// and what to tell the customer. The explainer decides by this table alone, and the triage guide
// for support staff (docs/triage.md) is printed from it.
#pragma once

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
  kRunCut,                 // no END line: the run was cut short (a whole-report finding)
  kManyRuns,               // more than one BEGIN line in one file
  kForeignVersion,         // a BEGIN line of a version whose wording may differ
  kInputCut,               // the input was longer than the explainer reads
  kOutsideReport,          // lines before the report's first line or after its last
  kGateway,                // "  Default gateway: ADDR"
  kGatewayError,           // "  error: getting default gateway: CAUSE"
  kNoInterface,            // "  error: could not identify in-use network interface"
  kInterfacesError,        // "  error: getting network interfaces: CAUSE"
  kCaptiveError,           // "  URL: error: CAUSE"
  kCaptiveWhileDnsSilent,  // the same, in a report whose lookups time out
  kLookup,                 // a failed DNS lookup in any section: "lookup NAME on SERVER: CAUSE"
  kSinkholeAddress,        // a service name that resolved to 0.0.0.0 or a loopback address
  kOneAddressForAll,       // every service name resolved to the same single address
  kRegionAnswers,          // "  Answers: TEXT"
  kRegionError,            // the region check's "  error: CAUSE"
  kTimeError,              // "  HOST: error: CAUSE" in the time section
  kServiceLookup,          // "  error: DNS A record fetch for 'HOST': CAUSE" (MQTT, API, firmware)
  kTcp,           // "    TCP connect ADDR:PORT: CAUSE", or a TLS probe that failed to connect
  kTls,           // "    SSL connect ADDR:PORT as HOST: CAUSE"
  kBehindPortal,  // a firmware connect that passed, in a report that shows a portal
};

enum class Severity {
  kProblem,     // a fault: the area's verdict is "problem"
  kNotChecked,  // the area could not be checked because of a fault named elsewhere
  kNote,        // worth knowing, not a fault
};

// One row: lines of `subject` whose cause text matches `words` are this fault. `words` holds
// alternatives separated by '|'; an alternative's parts separated by '*' must all appear, in
// that order. An empty `words` matches any cause. The first matching row wins, so a narrower
// row comes before a wider one.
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
};

std::span<const Rule> rules();

// Subjects seen in the MQTT, API and firmware sections alike: their rows serve all three.
bool perService(Subject subject);

// Whether `cause` matches a row's `words`.
bool wordsMatch(std::string_view words, std::string_view cause);

// The first row for `subject` whose words match `cause`, or none.
const Rule* findRule(Subject subject, std::string_view cause);

const Rule* ruleById(std::string_view id);

// The triage guide, docs/triage.md, as printed from the table.
std::string triageMarkdown();

}  // namespace nce
