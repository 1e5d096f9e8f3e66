// Outside names of any length (certificate subjects) and library error strings on their way
// into a report line: printable, bounded, and faithful to what they show.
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

  const std::string cause = nc::libraryText(in);
  fuzzcheck::check(fuzzcheck::printable(cause));
  fuzzcheck::check(cause.empty() || (cause.back() != '.' && cause.back() != ' '));
  fuzzcheck::check(nc::libraryText(cause) == cause);
  return 0;
}
