// Ordering and de-duplication of sequences (DistinctStrings and kin).

#include "sink/algorithm.h"

#include <algorithm>
#include <cstring>

namespace sink {

namespace {

// Byte by byte as unsigned values, a proper beginning first. memcmp compares unsigned bytes,
// which keeps bytes of 0x80 and above after ASCII whatever the signedness of char.
bool byteLess(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0;
  return a.size() < b.size();
}

}  // namespace

std::vector<std::string>& DistinctStrings(std::vector<std::string>& ss) {
  const std::size_t count =
      Distinct(ss, [&ss](std::size_t i, std::size_t j) { return byteLess(ss[i], ss[j]); });
  // Only the tail goes; erase never moves an element that stays.
  ss.erase(ss.begin() + static_cast<std::ptrdiff_t>(count), ss.end());
  return ss;
}

}  // namespace sink
