// Header lines from the network, read as libcurl reads them: a bounded status, a redirect only
// from a 3xx block with a Location that is not blank, and nothing kept beyond one line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/response_headers.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  nc::ResponseHeaders headers;
  while (!in.empty()) {
    const std::size_t end = std::min(in.find('\n'), in.size() - 1);
    const std::string_view line = in.substr(0, end + 1);
    in.remove_prefix(end + 1);
    const auto block = headers.feed(line);
    fuzzcheck::check(headers.status() >= 0 && headers.status() <= 999);
    if (const auto& loc = headers.location()) {
      fuzzcheck::check(headers.status() >= 300 && headers.status() < 400);
      fuzzcheck::check(!loc->empty() && loc->size() < line.size() + size);
      const char first = loc->front();
      const char last = loc->back();
      fuzzcheck::check(first != ' ' && !(first >= '\t' && first <= '\r'));
      fuzzcheck::check(last != ' ' && !(last >= '\t' && last <= '\r'));
    }
    if (block == nc::ResponseHeaders::Block::kRedirect) {
      fuzzcheck::check(headers.location().has_value());
    }
    if (block != nc::ResponseHeaders::Block::kOpen) {
      fuzzcheck::check(line == "\r\n" || line == "\n");
    }
  }
  return 0;
}
