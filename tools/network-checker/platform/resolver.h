// DNS through the system's resolver configuration: its servers, search list, hosts file and
// its "timeout:" and "attempts:", with the C library's timing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "platform/deadline.h"

namespace nc::platform {

// The IPv4 addresses of `host` as dotted-decimal texts, in the order the resolver returned
// them, without sorting or de-duplication. /etc/hosts and the search list apply. Errors read
// "lookup HOST on SERVER: CAUSE", naming the server whose answer (or silence) the cause is;
// "lookup HOST: CAUSE" where no server could be reached at all ("network is unreachable").
[[nodiscard]] Expected<std::vector<std::string>> lookupIPv4Addrs(std::string_view host);

// As lookupIPv4Addrs, but giving up at `deadline` when the system's
// resolver settings would wait longer; the error then reads like any resolver time-out.
[[nodiscard]] Expected<std::vector<std::string>> lookupIPv4AddrsBefore(std::string_view host,
                                                                       const Deadline& deadline);

// Every failure a lookup can be worded as, for a name "name.example" and the server
// 192.0.2.53:53: the real wording run over each way a lookup can end. For the checks that the
// report's readers place every wording the tool prints.
std::vector<std::string> lookupCauses();

// Whether a lookup error is a time-out (of the resolver's own, or of the caller's deadline).
bool isLookupTimeout(const Error& err);

// The TXT answers of `name` in the order received; the character-strings of one record are
// joined into one answer. Errors as for lookupIPv4Addrs.
[[nodiscard]] Expected<std::vector<std::string>> lookupTxt(std::string_view name);

// A resolver that reads nothing from the system: only these servers are asked, no hosts file
// and no search list apply, with the C library's timing for these settings: each round asks
// every server in order, the first for `timeoutSec`, server i for (timeoutSec << i) / servers
// (at least one second), and `attempts` rounds.
struct ResolverSettings {
  std::vector<std::string> servers;  // "address:port": "127.0.0.1:5353", "[::1]:5353"
  int timeoutSec = 5;
  int attempts = 2;
};
[[nodiscard]] Expected<std::vector<std::string>> lookupIPv4Addrs(std::string_view host,
                                                                 const ResolverSettings& settings);
[[nodiscard]] Expected<std::vector<std::string>> lookupTxt(std::string_view name,
                                                           const ResolverSettings& settings);

}  // namespace nc::platform
