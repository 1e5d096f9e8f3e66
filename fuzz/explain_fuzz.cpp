// The explainer reads files customers send: whatever the bytes, it ends, keeps its bounds, and
// what it prints (text and JSON) is printable ASCII.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "explain.h"
#include "fuzz_checks.h"
#include "render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  nce::Explained e;
  e.file = std::string(in.substr(0, 16));
  e.explanation = nce::explain(in);
  const int status = e.explanation.exitStatus();
  fuzzcheck::check(status >= 0 && status <= 2);
  fuzzcheck::check(e.explanation.isReport || status == 2);
  std::size_t shown = 0;
  for (const nce::AreaReport& r : e.explanation.areas) {
    shown += r.unrecognised.size();
    fuzzcheck::check(r.unrecognised.size() <= nce::kMaxShownLines);
    for (const nce::Finding& f : r.findings) {
      fuzzcheck::check(f.details.size() <= nce::kMaxDetails && !f.lines.empty());
    }
  }
  fuzzcheck::check(shown <= std::size(nce::kAreas) * nce::kMaxShownLines);
  for (const std::string& out : {nce::renderText(e), nce::renderJson({e}), nce::summaryLine(e)}) {
    for (const char c : out) fuzzcheck::check(c == '\n' || (c >= 0x20 && c <= 0x7e));
  }
  return 0;
}
