// A DNS reply from the network, read as the resolver reads it: whatever the bytes, the reader
// stays inside them, every address it returns is a dotted quad of the answer's bytes, and the
// TXT answers hold no more bytes than the reply.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/dns_message.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> reply(data, size);
  (void)nc::dns::readHeader(reply);
  const auto query = nc::dns::buildQuery(
      "region.lumivane.com", nc::dns::kTypeTxt,
      size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 0, {true, true});
  fuzzcheck::check(query.has_value());
  (void)nc::dns::answersQuery(*query, reply);
  for (const auto& a : nc::dns::addressRecords(reply)) {
    in_addr parsed{};
    fuzzcheck::check(::inet_pton(AF_INET, a.c_str(), &parsed) == 1);
  }
  std::size_t total = 0;
  for (const auto& t : nc::dns::txtRecords(reply)) total += t.size();
  fuzzcheck::check(total <= size);
  return 0;
}
