// The system resolver's rules for one lookup, as the C library applies them: how long each try
// waits, and which names the search list makes of the one asked for.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nc {

// The wait for one try of server `server` (0-based) of `servers`, with resolv.conf's
// "timeout:" of `timeoutSec`: the whole time-out for the first server, its share of the
// time-out doubled per position for the others, never less than one second. A time-out of 0
// counts as one second. The same on every round: nothing doubles from one round to the next.
std::chrono::milliseconds perTryTimeout(int timeoutSec, std::size_t server, std::size_t servers);

// How long a lookup that no server answers takes: `attempts` rounds through every server.
std::chrono::milliseconds silentLookupTime(int timeoutSec, int attempts, std::size_t servers);

// The names asked for, in order, for `name` with "ndots:" of `ndots` and the search list
// `search`: a name ending in a dot only as it is; one with at least `ndots` dots as it is
// first, then with each search domain; any other with each search domain first and as it is
// last. The final dot of an absolute name is dropped.
std::vector<std::string> searchNames(std::string_view name, int ndots,
                                     const std::vector<std::string>& search);

// One character-string of a TXT answer, in answer order; `recordStart` marks the first string
// of each record. Strings may hold any byte, NUL included.
struct TxtString {
  bool recordStart;
  std::string_view bytes;
};

// The answers of a TXT lookup: the strings of each record joined with nothing between them,
// one answer per record, in order. Strings before the first record start belong to the first
// answer.
std::vector<std::string> joinTxtStrings(const std::vector<TxtString>& strings);

}  // namespace nc
