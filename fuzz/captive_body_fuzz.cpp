// The streaming body check, differential: the verdict after feeding a body in arbitrary chunks
// (empty ones included) must equal the verdict after feeding it whole, and both must equal a
// direct computation over the whole body: its length, whether it holds the expected bytes, its
// first ten bytes. The failure text must stay printable whatever the body holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/captive_body.h"
#include "fuzz_checks.h"

using fuzzcheck::check;
using fuzzcheck::printable;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Expected texts are the probe table's words: short and printable. Anything printable of up
  // to 16 bytes, the empty text included.
  std::string expected = in.ConsumeRandomLengthString(16);
  for (char& c : expected) c = static_cast<char>(0x20 + static_cast<unsigned char>(c) % 95);
  const int expectedCode = in.ConsumeIntegralInRange<int>(-1, 600);
  const long status = in.ConsumeIntegralInRange<long>(-1, 600);
  const std::int64_t expectedLength = in.ConsumeIntegralInRange<std::int64_t>(-1, 300);

  // Chunks: a length (0 to 40) then that many bytes, until the input runs out.
  std::vector<std::string> chunks;
  std::string body;
  while (in.remaining_bytes() > 0) {
    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 40);
    chunks.push_back(in.ConsumeBytesAsString(n));
    body += chunks.back();
  }

  nc::BodyCheck streamed(expected);
  for (const auto& c : chunks) streamed.feed(c);
  nc::BodyCheck whole(expected);
  whole.feed(body);

  for (const nc::BodyCheck* b : {&streamed, &whole}) {
    check(b->length() == static_cast<std::int64_t>(body.size()));
    check(b->found() == (body.find(expected) != std::string::npos));
    check(b->head() == std::string_view(body).substr(0, nc::BodyCheck::kHeadBytes));
  }
  const std::string failures = streamed.failures(expectedCode, status, expectedLength);
  check(failures == whole.failures(expectedCode, status, expectedLength));
  check(printable(failures));
  check(failures.empty() ==
        ((expectedCode < 1 || status == expectedCode) &&
         (expectedLength < 1 || expectedLength == static_cast<std::int64_t>(body.size())) &&
         streamed.found()));
  return 0;
}
