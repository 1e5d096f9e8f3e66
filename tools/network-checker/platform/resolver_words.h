// How a lookup's failure is worded: which server the error names and what it did ("lookup
// api.example on 192.0.2.53:53: no such host"), from what the send loop and the search walk
// (platform/resolver.cpp) found. An error carries ErrorKind::kNotFound or kTimeout where the
// callers decide by it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/dns_rules.h"
#include "errors/error.h"

namespace nc::platform::resolver {

// What a failed query is reported by: the server and what it did.
enum class Cause {
  kNone,
  kTimeout,  // a try ran out with no answer
  kRcode,    // the server answered with a code that ends its try (SERVFAIL, REFUSED, NOTIMP)
  kLame,     // the server answered without records, recursion or authority
  kShort,    // an answer too short to be a DNS message
  kSocket,   // a socket error: the system's words for `err`
  kCut,      // the caller's deadline passed
};

struct Failure {
  Cause cause = Cause::kNone;
  int rcode = 0;
  int err = 0;
  std::string server;
};

// How much a failure says about the servers, for the one the error reports: silence means the
// network drops DNS, a server's refusal means it is broken, and a socket error is what is left.
int weight(Cause c);

// One name asked through DNS, its outcome for the search walk, and what its error would say.
struct Asked {
  QueryResult result;
  Failure failure;
  std::vector<std::string> answers;
  bool malformedTxt = false;  // the TXT answer stopped at a record that cannot be read
  int rcode = 0;
};

// Everything one lookup through DNS found.
struct DnsOutcome {
  bool answered = false;
  bool unavail = false;  // the last query reached no answer at all
  std::vector<std::string> answers;
  Asked decisive;
  bool cut = false;
  std::string lastServer;  // the last server asked, for a lookup the caller's deadline cut
};

// The error of a lookup through DNS that found no `recordType` ("A", "TXT") record for `name`.
Error lookupError(std::string_view name, const DnsOutcome& o, std::string_view recordType);

// A lookup of the empty name.
Error emptyNameError();

// The settings a lookup of `name` was given cannot be used (`cause`).
Error settingsError(std::string_view name, const Error& cause);

// nsswitch.conf has a line the C library cannot parse.
Error brokenNsswitchError(std::string_view name);

// The caller's deadline passed while the hosts file was searched for `name`.
Error hostsSearchTimedOut(std::string_view name);

// No source of nsswitch.conf's "hosts:" line knew `name`, and DNS was never asked.
Error noSuchHostError(std::string_view name);

}  // namespace nc::platform::resolver
