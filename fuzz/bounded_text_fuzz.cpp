// Outside names of any length (certificate subjects) and library error strings on their way
// into a report line: printable, bounded, and faithful to what they show.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/escape.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kMax = 200;
  const std::string name = nc::escapeBounded(in, kMax);
  fuzzcheck::check(fuzzcheck::printable(name));
  const bool cut = in.size() > kMax;
  // "..." only when cut; what comes before it decodes to exactly the first bytes.
  std::string_view shown = name;
  if (cut) {
    fuzzcheck::check(shown.ends_with("..."));
    shown.remove_suffix(3);
  }
  fuzzcheck::check(fuzzcheck::unescape(shown) == in.substr(0, kMax));

  // A library's error string: printable, no line end or final period or blank, and otherwise
  // the library's own bytes, but for a first letter put in lower case.
  const std::string cause = nc::libraryText(in);
  fuzzcheck::check(fuzzcheck::printable(cause));
  fuzzcheck::check(cause.empty() || (cause.back() != '.' && cause.back() != ' '));
  const std::string shownCause = fuzzcheck::unescape(cause);
  std::string_view trimmed = in;
  while (!trimmed.empty() &&
         std::string_view("\r\n. ").find(trimmed.back()) != std::string_view::npos) {
    trimmed.remove_suffix(1);
  }
  fuzzcheck::check(shownCause.size() == trimmed.size());
  fuzzcheck::check(shownCause.empty() || shownCause.substr(1) == trimmed.substr(1));
  fuzzcheck::check(shownCause.empty() || std::tolower(static_cast<unsigned char>(shownCause[0])) ==
                                             std::tolower(static_cast<unsigned char>(trimmed[0])));
  return 0;
}
