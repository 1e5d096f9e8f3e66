// Joining the character-strings of TXT records: one answer per record start, every byte kept
// in order, nothing added.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dns_rules.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each string: a flag byte (low bit: starts a record), a length byte, the bytes.
  std::vector<nc::TxtString> strings;
  std::string all;
  std::size_t starts = 0;
  for (std::size_t at = 0; at + 2 <= size;) {
    const bool start = (data[at] & 1) != 0;
    const std::size_t len = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::string_view bytes(reinterpret_cast<const char*>(data) + at + 2, len);
    strings.push_back({start, bytes});
    all.append(bytes);
    starts += start || strings.size() == 1 ? 1 : 0;
    at += 2 + len;
  }
  const auto answers = nc::joinTxtStrings(strings);
  fuzzcheck::check(answers.size() == starts);
  std::string joined;
  for (const auto& a : answers) joined += a;
  fuzzcheck::check(joined == all);
  return 0;
}
