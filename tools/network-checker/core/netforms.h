// Addresses and network entries of the machine's interfaces: their text forms as the report
// shows them, containment of an address in an entry, and the search for the in-use interface.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nc {

// An IP address: 4 bytes for IPv4, 16 for IPv6, none for "no address".
struct IpAddress {
  std::vector<std::uint8_t> bytes;
  bool operator==(const IpAddress&) const = default;
};

// A network entry: an interface's address together with the mask of its network (4 mask bytes
// for IPv4, 16 for IPv6). The address is kept as configured, not reduced to the network number.
struct IpNet {
  IpAddress ip;
  std::vector<std::uint8_t> mask;
};

// One address entry of an interface: a network entry, or a bare address without a mask.
using AddressEntry = std::variant<IpNet, IpAddress>;

// Dotted decimal for IPv4, the usual colon form for IPv6, "<nil>" for no address.
std::string ipText(const IpAddress& ip);

// `text` read as an address literal the way the sockets read one (inet_pton): IPv4 as four
// decimal parts, IPv6 in its colon form without brackets or zone; std::nullopt for anything
// else, a host name included. The resolver reads names by the C library's wider rule for IPv4
// ("127.1", hexadecimal parts: core/dns_rules.h numericIPv4), which is not this one.
std::optional<IpAddress> parseIpLiteral(std::string_view text);

// "HOST:PORT", or "[HOST]:PORT" when the host holds a colon (an IPv6 address).
std::string hostPort(std::string_view host, std::string_view port);
std::string hostPort(std::string_view host, int port);

// The mask's bytes as two lower-case hex digits each ("ffffff00"); "<nil>" when empty.
std::string maskHex(std::span<const std::uint8_t> mask);

// The mask's prefix length when it is a run of leading one bits, otherwise nothing.
std::optional<int> prefixLength(std::span<const std::uint8_t> mask);

// "address/prefix", or "address/hexmask" for a mask that is not a prefix; "<nil>" when the
// mask's size does not fit the address's family.
std::string netText(const IpNet& net);

// True when `ip` has the entry's family and agrees with the entry's address on every bit that
// the mask sets. No address is held by any entry.
bool contains(const IpNet& net, const IpAddress& ip);

// The record of the in-use interface.
struct NetworkInfo {
  std::string iface;
  IpAddress ip;
  std::string netMask;  // the entry's mask written as an address ("255.255.255.0")
};

struct InterfaceAddresses {
  std::string name;
  std::vector<AddressEntry> entries;
};

// The network entry that holds `gateway`: interfaces in order, then entries in order, and every
// later holder replaces an earlier one, so the last one wins. Bare addresses are ignored.
std::optional<NetworkInfo> lastHolder(std::span<const InterfaceAddresses> interfaces,
                                      const IpAddress& gateway);

// One line of the interface listing, line feed included (the report adds another, so each
// listing line is followed by an empty line): "  eth0 : 192.0.2.10/24 [192.0.2.10/ffffff00]\n".
// Interface names may hold any byte but '/', ':' and white space, so the name is escaped.
std::string listingLine(std::string_view ifaceName, const IpNet& net);

}  // namespace nc
