// Escaping of outside bytes: the result is printable ASCII only and decodes back to the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/escape.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string escaped = nc::escapeOutside(in);
  fuzzcheck::check(fuzzcheck::printable(escaped));
  fuzzcheck::check(fuzzcheck::unescape(escaped) == in);
  return 0;
}
