// Lexical path cleaning, compared byte for byte with a small reference that resolves the path
// element by element on a string, and checked to be idempotent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/path.h"
#include "fuzz_checks.h"

namespace {

std::string reference(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string kept;  // the elements kept so far, joined by '/', without the root
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view elem = path.substr(at, slash - at);
    at = slash + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      const std::size_t cut = kept.rfind('/');
      const std::string_view last = cut == std::string::npos
                                        ? std::string_view(kept)
                                        : std::string_view(kept).substr(cut + 1);
      if (!kept.empty() && last != "..") {
        kept.erase(cut == std::string::npos ? 0 : cut);
      } else if (!rooted) {
        kept += kept.empty() ? ".." : "/..";
      }
      continue;
    }
    if (!kept.empty()) kept += '/';
    kept += elem;
  }
  const std::string out = (rooted ? "/" : "") + kept;
  return out.empty() ? "." : out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string once = nc::cleanPath(in);
  fuzzcheck::check(once == reference(in));
  fuzzcheck::check(nc::cleanPath(once) == once);
  return 0;
}
