// TXT answers through the region decision and the Answers line. The input is cut into answers
// with FuzzedDataProvider's random-length strings ("\\" is a backslash, "\" and another byte
// ends an answer), so an answer may hold any byte, NUL included.
//
// Checked: the Answers text and every error text are printable ASCII, and decode back to the
// answers joined / to the single answer; a service set comes back exactly when the one answer is
// one of kRegionAnswers, byte for byte, and it is the set that answer selects.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/region.h"
#include "fuzz_checks.h"

using fuzzcheck::check;
using fuzzcheck::printable;
using fuzzcheck::unescape;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> answers;
  while (in.remaining_bytes() > 0 && answers.size() < 64) {
    answers.push_back(in.ConsumeRandomLengthString());
  }

  std::string joined;
  for (const auto& a : answers) joined += a;
  const std::string line = nc::answersText(answers);
  check(printable(line));
  check(unescape(line) == joined);

  const auto region = nc::regionFromAnswers(answers);
  const bool one = answers.size() == 1;
  for (const nc::RegionAnswer& known : nc::kRegionAnswers) {
    if (one && answers[0] == known.answer) {
      check(region.has_value() && *region == known.set);
      return 0;
    }
  }
  check(!region.has_value());
  const std::string text = region.error().text();
  check(printable(text));
  if (!one) {
    check(text ==
          "wrong number of answers (expected 1, got " + std::to_string(answers.size()) + ")");
    return 0;
  }
  const std::string_view lead = "DNS TXT lookup returned something unexpected: '";
  check(text.starts_with(lead) && text.ends_with('\'') && text.size() > lead.size());
  check(unescape(std::string_view(text).substr(lead.size(), text.size() - lead.size() - 1)) ==
        answers[0]);
  return 0;
}
