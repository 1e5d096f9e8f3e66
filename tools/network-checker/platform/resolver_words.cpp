/*
 * Turns the outcome of a lookup into the error its caller sees. lookupError does the choosing: it
 * tests the deadline flag, then an answer without usable records, then a failed send by its cause,
 * then the query's end, and wraps the reason in a context that names the server or leaves it out.
 * The short functions after it word failures met outside a DNS exchange. lookupCauses runs sample
 * outcomes through lookupError and keeps the distinct texts, so its lists have to follow the
 * branches there.
 */
#include "platform/resolver_words.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "core/dns_message.h"
#include "platform/deadline.h"
#include "platform/os_error.h"
#include "platform/resolver.h"

namespace nc::platform::resolver {
namespace {

// A code without a case of its own keeps its number: 9 reads "server answered with code 9".
std::string rcodeText(int rcode) {
  switch (rcode) {
    case dns::kServFail:
      return "server failure (servfail)";
    case dns::kRefused:
      return "query refused by the server";
    case dns::kNotImp:
      return "server does not implement the query";
    case dns::kFormErr:
      return "server rejected the query as malformed";
    default:
      return fmt::format("server answered with code {}", rcode);
  }
}

}  // namespace

// kNone falls to 0, below every real cause, so even a socket error outranks a failure that was
// never filled in.
int weight(Cause c) {
  switch (c) {
    case Cause::kTimeout:
    case Cause::kCut:
      return 3;
    case Cause::kRcode:
    case Cause::kLame:
    case Cause::kShort:
      return 2;
    case Cause::kSocket:
      return 1;
    default:
      return 0;
  }
}

// The order of the tests matters. A failed send can carry kTryAgain as its end, so sendFailed is
// tested before the switch on the end, which would word it as a servfail.
Error lookupError(std::string_view name, const DnsOutcome& o, std::string_view recordType) {
  const std::string bare = fmt::format("lookup {}", name);
  const Asked& a = o.decisive;
  const std::string onServer = fmt::format("lookup {} on {}", name, a.failure.server);
  if (o.cut) return Error(fmt::format("lookup {} on {}", name, o.lastServer), timedOut());
  if (a.result.end == QueryEnd::kAnswer) {
    // Given no kNotFound, unlike the missing record below: records may exist that could not be
    // read, and callers decide by the kind.
    if (a.malformedTxt) return Error(onServer, Error("malformed TXT answer"));
    // An answer without records of the type: a CNAME that leads nowhere, other types only.
    return Error(onServer, Error(fmt::format("no {} record", recordType), ErrorKind::kNotFound));
  }
  if (a.result.sendFailed) {
    const Failure& f = a.failure;
    // Each Cause returns from here. There is no default, so a new enumerator without a case would
    // drop to the switch on the query's end.
    switch (f.cause) {
      case Cause::kTimeout:
      case Cause::kCut:
        return Error(onServer, timedOut());
      case Cause::kRcode:
        return Error(onServer, Error(rcodeText(f.rcode)));
      case Cause::kLame:
        return Error(onServer, Error("server answered without recursion or records"));
      case Cause::kShort:
        return Error(onServer, Error("malformed answer"));
      case Cause::kSocket: {
        // A refusal or a reset is the server's host answering; an unreachable network or host
        // reached no server.
        const bool reached = f.err == ECONNREFUSED || f.err == ECONNRESET || f.err == EMSGSIZE;
        return Error(reached ? onServer : bare, osError(f.err));
      }
      case Cause::kNone:
        return Error(bare, Error("no server was asked (the resolver's settings allow no attempt)"));
    }
  }
  switch (a.result.end) {
    case QueryEnd::kHostNotFound:
      return Error(onServer, Error("no such host", ErrorKind::kNotFound));
    case QueryEnd::kNoData:
      return Error(onServer, Error(fmt::format("no {} record", recordType), ErrorKind::kNotFound));
    case QueryEnd::kTryAgain:
      // The servfail words are used whatever a.rcode holds.
      return Error(onServer, Error(rcodeText(dns::kServFail)));
    default:
      // A negative rcode stands for a query with no server's code to report, so no server is
      // named.
      if (a.rcode < 0) return Error(bare, Error("invalid name"));
      return Error(onServer, Error(rcodeText(a.rcode)));
  }
}

Error emptyNameError() { return Error("lookup: empty host name", ErrorKind::kNotFound); }

Error settingsError(std::string_view name, const Error& cause) {
  return Error(fmt::format("lookup {}", name), cause);
}

// Given no kind, so a broken file is not mistaken for a name that does not exist.
Error brokenNsswitchError(std::string_view name) {
  // The C library loads none of nsswitch.conf then, and every program's lookup of a name fails
  // (getaddrinfo: EAI_SYSTEM) without a query.
  return Error(
      fmt::format("lookup {}: /etc/nsswitch.conf has a line the C library cannot parse, "
                  "so every name lookup on this system fails",
                  name));
}

Error hostsSearchTimedOut(std::string_view name) {
  return Error(fmt::format("lookup {}: searching /etc/hosts", name), timedOut());
}

Error noSuchHostError(std::string_view name) {
  return Error(fmt::format("lookup {}", name), Error("no such host", ErrorKind::kNotFound));
}

}  // namespace nc::platform::resolver

namespace nc::platform {

// Run over every way a lookup can end, here beside the words it runs over.
std::vector<std::string> lookupCauses() {
  using resolver::Cause;
  using resolver::DnsOutcome;
  using resolver::lookupError;
  std::vector<std::string> out;
  // Different outcomes can share a text (kTimeout and kCut both end in the timeout), so a text is
  // added only once, in order of first appearance.
  const auto add = [&](const DnsOutcome& o, std::string_view type) {
    const std::string text = lookupError("name.example", o, type).text();
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  };
  // Only the "no ... record" text depends on the type, so the TXT pass adds just that one.
  for (const std::string_view type : {"A", "TXT"}) {
    DnsOutcome o;
    o.decisive.failure.server = "192.0.2.53:53";
    o.cut = true;
    o.lastServer = "192.0.2.53:53";
    add(o, type);
    // lookupError tests cut first; left set, it would turn every later outcome into the same
    // timeout.
    o.cut = false;
    o.decisive.result.end = QueryEnd::kAnswer;
    add(o, type);
    o.decisive.malformedTxt = true;
    add(o, type);
    o.decisive.malformedTxt = false;
    // The end has to leave kAnswer before the causes are tried, since lookupError returns for
    // kAnswer without looking at sendFailed.
    o.decisive.result.end = QueryEnd::kTryAgain;
    o.decisive.result.sendFailed = true;
    for (const Cause c :
         {Cause::kNone, Cause::kTimeout, Cause::kCut, Cause::kLame, Cause::kShort}) {
      o.decisive.failure.cause = c;
      add(o, type);
    }
    o.decisive.failure.cause = Cause::kRcode;
    for (int rcode = 1; rcode < 24; ++rcode) {
      o.decisive.failure.rcode = rcode;
      add(o, type);
    }
    // The socket errors a UDP or TCP exchange with a server can meet.
    o.decisive.failure.cause = Cause::kSocket;
    for (const int err : {ECONNREFUSED, ECONNRESET, EMSGSIZE, ENETUNREACH, EHOSTUNREACH,
                          EADDRNOTAVAIL, EAFNOSUPPORT, EACCES, EPERM, ENETDOWN, EHOSTDOWN}) {
      o.decisive.failure.err = err;
      add(o, type);
    }
    // With sendFailed cleared, lookupError reaches its switch on the end.
    o.decisive.result.sendFailed = false;
    for (const QueryEnd end : {QueryEnd::kHostNotFound, QueryEnd::kNoData, QueryEnd::kTryAgain}) {
      o.decisive.result.end = end;
      add(o, type);
    }
    o.decisive.result.end = QueryEnd::kNoRecovery;
    // Only -1 brings a new text, "invalid name"; 1, 4 and 5 read as they did in the loop over
    // codes.
    for (const int rcode : {-1, 1, 4, 5}) {
      o.decisive.rcode = rcode;
      add(o, type);
    }
  }
  return out;
}

}  // namespace nc::platform
