// The logger's head alignment, insertAfterFilename(p, prefix), taken apart piece by piece:
// a text without a usable "file:line" head comes back unchanged; otherwise the result is p up
// to the split colon (that colon a blank when it was the second one), blanks up to 19
// characters, the prefix, and the rest of p with its leading blanks and colons removed.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "logger/logger.h"

namespace {

using fuzzcheck::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string prefix = in.ConsumeRandomLengthString(32);
  const std::string p = in.ConsumeRemainingBytesAsString();
  const std::string out = logger::insertAfterFilename(p, prefix);

  check(out.size() <= p.size() + logger::spaceBuffer.size() + prefix.size());

  const std::size_t first = p.find(':');
  if (first == std::string::npos) {
    check(out == p);
    return 0;
  }
  std::size_t s = first;
  bool blank = false;
  if (first != 0 && first != p.size() - 1) {
    const std::size_t second = p.find(':', first + 1);
    if (second == std::string::npos || second == first + 1) {
      check(out == p);
      return 0;
    }
    s = second;
    blank = true;
  }

  const std::size_t headEnd = std::max<std::size_t>(s + 1, 19);
  std::size_t rest = s;
  while (rest < p.size() && (p[rest] == ' ' || p[rest] == ':')) ++rest;
  check(out.size() == headEnd + prefix.size() + (p.size() - rest));

  const std::string_view o(out);
  check(o.substr(0, s) == std::string_view(p).substr(0, s));
  check(o[s] == (blank ? ' ' : ':'));
  check(o.substr(s + 1, headEnd - s - 1).find_first_not_of(' ') == std::string_view::npos);
  check(o.substr(headEnd, prefix.size()) == prefix);
  const std::string_view tail = o.substr(headEnd + prefix.size());
  check(tail == std::string_view(p).substr(rest));
  check(tail.empty() || (tail.front() != ' ' && tail.front() != ':'));
  return 0;
}
