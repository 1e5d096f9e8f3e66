// Networks in CIDR notation, and the table of private and local networks built at start-up.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sink {

// A network: its address with the host bits cleared and the mask of its prefix length, both
// 4 bytes long for IPv4 and 16 bytes long for IPv6.
struct IPNet {
  std::vector<std::uint8_t> ip;
  std::vector<std::uint8_t> mask;

  bool operator==(const IPNet&) const = default;
};

// Parses "address/prefix-length". A text containing a colon is read as IPv6, any other as IPv4
// in dotted decimal. Fails with "invalid CIDR address: TEXT".
std::expected<IPNet, std::string> parseCIDR(std::string_view text);

// Parses every text in order. On the first that does not parse, fails with
// "parse error on \"TEXT\": invalid CIDR address: TEXT" (the first TEXT quoted and escaped).
std::expected<std::vector<IPNet>, std::string> parseNetworks(
    std::span<const std::string_view> texts);

// As parseNetworks, but a failure writes its text and a line feed to standard error and ends
// the process with status 2: for tables that are part of the program.
std::vector<IPNet> mustParseNetworks(std::span<const std::string_view> texts);

// The CIDR texts of the private and local networks, in table order.
std::span<const std::string_view> privateIPBlockTexts();

// The private and local networks: loopback, RFC 1918, link-local, and the IPv6 loopback,
// link-local and unique-local networks. Empty until initPrivateIPBlocks() has run.
const std::vector<IPNet>& privateIPBlocks();

// Start-up step: builds privateIPBlocks(). Stops the process if a table entry does not parse.
void initPrivateIPBlocks();

}  // namespace sink
