// DNS through the system's resolver configuration (c-ares, bounded by the system's settings).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace nc::platform {

// The IPv4 addresses of `host` as dotted-decimal texts, in the order the resolver returned
// them, without sorting or de-duplication. /etc/hosts and the search list apply. Errors read
// "lookup HOST on SERVER: CAUSE" (" on SERVER" only when a server was reached).
Expected<std::vector<std::string>> lookupIPv4Addrs(std::string_view host);

// As lookupIPv4Addrs, but giving up after `budget` when the system's resolver settings would
// wait longer; the error then reads like any resolver time-out.
Expected<std::vector<std::string>> lookupIPv4AddrsWithin(std::string_view host,
                                                         std::chrono::milliseconds budget);

// Whether a lookup error is a time-out (of the resolver's own, or of the caller's budget).
bool isLookupTimeout(const Error& err);

// The TXT answers of `name` in the order received; the character-strings of one record are
// joined into one answer. Errors as for lookupIPv4Addrs.
Expected<std::vector<std::string>> lookupTxt(std::string_view name);

// A resolver that reads nothing from the system: only these servers are asked, no hosts file
// and no search list apply. The per-try time-out doubles each round through the servers, as
// the C library's resolver does.
struct ResolverSettings {
  std::vector<std::string> servers;  // "address:port", e.g. "127.0.0.1:5353"
  int timeoutMs = 5000;
  int tries = 2;
};
Expected<std::vector<std::string>> lookupIPv4Addrs(std::string_view host,
                                                   const ResolverSettings& settings);
Expected<std::vector<std::string>> lookupTxt(std::string_view name,
                                             const ResolverSettings& settings);

}  // namespace nc::platform
