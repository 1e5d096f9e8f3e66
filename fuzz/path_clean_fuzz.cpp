// Lexical path cleaning: idempotent, never longer than its input plus one separator, and the
// result never holds "//", "/./" or a trailing separator (but for the root).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string once = nc::cleanPath(in);
  if (nc::cleanPath(once) != once) std::abort();
  if (once.size() > in.size() + 1) std::abort();
  if (once.find("//") != std::string::npos) std::abort();
  if (once.find("/./") != std::string::npos) std::abort();
  if (once.size() > 1 && once.back() == '/') std::abort();
  return 0;
}
