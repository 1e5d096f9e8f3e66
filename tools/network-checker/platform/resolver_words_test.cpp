/*
 * Checks lookupError on outcomes built by hand, with no DNS exchange. Two builders cover its main
 * paths, a query that failed in sending and one that came to an end of its own, and a table pairs
 * each outcome with the whole text and the kind expected for an A lookup.
 */
#include "platform/resolver_words.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace nc::platform::resolver {
namespace {

// Which server a failure is told against, and the kind the callers decide by: a socket error
// that reached no server names none; a lookup the caller's deadline cut names the last server
// asked, not the search's decisive one.
TEST(LookupError, NamesTheServerTheCauseIsAbout) {
  const auto failed = [](Cause cause, int err = 0) {
    DnsOutcome o;
    // kTryAgain alone would be worded as a server failure; the send-failed flag, filled in by
    // position, is what brings lookupError to the cause.
    o.decisive.result = QueryResult{QueryEnd::kTryAgain, false, true, false};
    o.decisive.failure = Failure{cause, 0, err, "192.0.2.53:53"};
    return o;
  };
  // The cause stays kNone and is not consulted: the words come from the end and, for kNoRecovery,
  // from rcode.
  const auto ended = [](QueryEnd end, int rcode = 0) {
    DnsOutcome o;
    o.decisive.result.end = end;
    o.decisive.rcode = rcode;
    o.decisive.failure.server = "192.0.2.53:53";
    return o;
  };
  DnsOutcome cut = failed(Cause::kCut);
  cut.cut = true;
  cut.lastServer = "198.51.100.7:53";
  struct Case {
    const char* what;
    DnsOutcome outcome;
    std::string want;
    ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"silence", failed(Cause::kTimeout), "lookup a.example on 192.0.2.53:53: i/o timeout",
       ErrorKind::kTimeout},
      {"cut by the caller", cut, "lookup a.example on 198.51.100.7:53: i/o timeout",
       ErrorKind::kTimeout},
      {"refused at the socket", failed(Cause::kSocket, ECONNREFUSED),
       "lookup a.example on 192.0.2.53:53: connection refused", ErrorKind::kOther},
      {"no route", failed(Cause::kSocket, ENETUNREACH), "lookup a.example: network is unreachable",
       ErrorKind::kOther},
      {"no attempt allowed", failed(Cause::kNone),
       "lookup a.example: no server was asked (the resolver's settings allow no attempt)",
       ErrorKind::kOther},
      {"nxdomain", ended(QueryEnd::kHostNotFound),
       "lookup a.example on 192.0.2.53:53: no such host", ErrorKind::kNotFound},
      {"no data", ended(QueryEnd::kNoData), "lookup a.example on 192.0.2.53:53: no A record",
       ErrorKind::kNotFound},
      {"a name no query can carry", ended(QueryEnd::kNoRecovery, -1),
       "lookup a.example: invalid name", ErrorKind::kOther},
      {"formerr", ended(QueryEnd::kNoRecovery, 1),
       "lookup a.example on 192.0.2.53:53: server rejected the query as malformed",
       ErrorKind::kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Error e = lookupError("a.example", c.outcome, "A");
    EXPECT_EQ(e.text(), c.want);
    // Both kinds are checked for every case, so a kOther row passes only when the error is neither
    // a timeout nor a not-found.
    EXPECT_EQ(e.is(ErrorKind::kTimeout), c.kind == ErrorKind::kTimeout);
    EXPECT_EQ(e.is(ErrorKind::kNotFound), c.kind == ErrorKind::kNotFound);
  }
}

}  // namespace
}  // namespace nc::platform::resolver
