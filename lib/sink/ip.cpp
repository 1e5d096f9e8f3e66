// The table of private networks and address helpers.

#include "sink/ip.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "sink/misc.h"

namespace sink {

namespace {

// The order carries through parsing into privateIPBlocks(), so moving an entry changes the
// positions callers see. The views refer to string literals, which last as long as the process.
constexpr std::array<std::string_view, 8> kPrivateIPBlockTexts = {
    "127.0.0.0/8",     // IPv4 loopback
    "10.0.0.0/8",      // RFC 1918
    "172.16.0.0/12",   // RFC 1918
    "192.168.0.0/16",  // RFC 1918
    "169.254.0.0/16",  // RFC 3927 link-local
    "::1/128",         // RFC 4291 loopback
    "fe80::/10",       // RFC 4291 link-local
    "fc00::/7",        // RFC 4193 unique local
};

// Written by initPrivateIPBlocks() and read through a reference, both without a lock, so the table
// must be built before other threads read it.
std::vector<IPNet> privateBlocks;

std::unexpected<std::string> invalid(std::string_view text) {
  return std::unexpected(fmt::format("invalid CIDR address: {}", text));
}

}  // namespace

std::expected<IPNet, std::string> parseCIDR(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return invalid(text);
  // inet_pton needs a terminated string, which a view does not promise, hence the copy.
  const std::string address(text.substr(0, slash));
  const std::string_view length = text.substr(slash + 1);

  const bool v6 = address.find(':') != std::string::npos;
  const std::size_t bytes = v6 ? 16 : 4;
  // Sized for the longer family; an IPv4 address fills only the first four bytes.
  std::array<std::uint8_t, 16> raw{};
  if (inet_pton(v6 ? AF_INET6 : AF_INET, address.c_str(), raw.data()) != 1) return invalid(text);

  // Decimal digits only: no sign, no blanks, and no more digits than can stay in range.
  if (length.empty() || length.size() > 3) return invalid(text);
  // At most three digits reach this loop, so the value cannot exceed 999 and cannot overflow.
  std::size_t prefix = 0;
  for (const char c : length) {
    if (c < '0' || c > '9') return invalid(text);
    prefix = prefix * 10 + static_cast<std::size_t>(c - '0');
  }
  if (prefix > bytes * 8) return invalid(text);

  IPNet net;
  net.mask.assign(bytes, 0);
  // Sets bits from the most significant down. A prefix of 12 fills byte 0 (255) and puts 0x80,
  // 0x40, 0x20 and 0x10 into byte 1 (240).
  for (std::size_t bit = 0; bit < prefix; ++bit) {
    net.mask[bit / 8] = static_cast<std::uint8_t>(net.mask[bit / 8] | (0x80u >> (bit % 8)));
  }
  net.ip.resize(bytes);
  for (std::size_t i = 0; i < bytes; ++i) net.ip[i] = raw[i] & net.mask[i];
  return net;
}

std::expected<std::vector<IPNet>, std::string> parseNetworks(
    std::span<const std::string_view> texts) {
  std::vector<IPNet> nets;
  nets.reserve(texts.size());
  for (const std::string_view text : texts) {
    auto net = parseCIDR(text);
    if (!net) {
      // The networks parsed so far are dropped, so the caller gets either the full list or an
      // error.
      return std::unexpected(fmt::format("parse error on {}: {}", quote(text), net.error()));
    }
    nets.push_back(std::move(*net));
  }
  return nets;
}

std::vector<IPNet> mustParseNetworks(std::span<const std::string_view> texts) {
  auto nets = parseNetworks(texts);
  if (!nets) {
    std::fputs(nets.error().c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::exit(2);
  }
  // The explicit move is needed: *nets is not itself a local variable, so returning it plainly
  // would copy the vector.
  return std::move(*nets);
}

std::span<const std::string_view> privateIPBlockTexts() { return kPrivateIPBlockTexts; }

const std::vector<IPNet>& privateIPBlocks() { return privateBlocks; }

// The new table is complete before the assignment replaces the old one, so a repeated call does
// not append. Iterators into the previous contents must not be kept across it.
void initPrivateIPBlocks() { privateBlocks = mustParseNetworks(kPrivateIPBlockTexts); }

}  // namespace sink
