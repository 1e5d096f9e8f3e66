// Text forms of addresses, masks and network entries; the in-use interface.

#include "core/netforms.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include "core/escape.h"

namespace nc {

// Turns address and mask bytes into report text and finds the interface entry whose network holds
// a gateway. The length of the byte vector alone tells the family, so sizes are compared before
// bytes are indexed. netText builds on ipText, prefixLength and maskHex, listingLine on netText,
// and lastHolder on contains; no state is kept between calls.
std::string ipText(const IpAddress& ip) {
  const auto& b = ip.bytes;
  if (b.size() == 4) return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
  if (b.size() == 16) {
    in6_addr a{};
    for (std::size_t i = 0; i < 16; ++i) a.s6_addr[i] = b[i];
    char buf[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET6, &a, buf, sizeof buf) != nullptr) return buf;
  }
  if (b.empty()) return "<nil>";
  // Not an address of either family; shown plainly rather than dropped.
  return fmt::format("?{}", maskHex(b));
}

std::optional<IpAddress> parseIpLiteral(std::string_view text) {
  const std::string z(text);  // inet_pton reads up to a NUL: one inside `text` is no literal
  if (z.find('\0') != std::string::npos) return std::nullopt;
  in6_addr a6{};
  // No text is a literal in both families, so the order of the two tries does not change the
  // result.
  if (::inet_pton(AF_INET6, z.c_str(), &a6) == 1) {
    return IpAddress{std::vector<std::uint8_t>(std::begin(a6.s6_addr), std::end(a6.s6_addr))};
  }
  in_addr a4{};
  if (::inet_pton(AF_INET, z.c_str(), &a4) == 1) {
    // inet_pton stores network byte order, so the bytes in memory already stand as written and
    // need no swap.
    const auto* b = reinterpret_cast<const std::uint8_t*>(&a4.s_addr);
    return IpAddress{std::vector<std::uint8_t>(b, b + 4)};
  }
  return std::nullopt;
}

std::string hostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string hostPort(std::string_view host, int port) {
  // The temporary string lives until the whole return expression is done, so the view stays valid
  // during the call.
  return hostPort(host, std::string_view(std::to_string(port)));
}

std::string maskHex(std::span<const std::uint8_t> mask) {
  if (mask.empty()) return "<nil>";
  std::string out;
  out.reserve(mask.size() * 2);
  for (const std::uint8_t byte : mask) out += fmt::format("{:02x}", byte);
  return out;
}

std::optional<int> prefixLength(std::span<const std::uint8_t> mask) {
  int ones = 0;
  std::size_t i = 0;
  for (; i < mask.size() && mask[i] == 0xff; ++i) ones += 8;
  if (i < mask.size()) {
    std::uint8_t byte = mask[i++];
    while ((byte & 0x80) != 0) {
      ++ones;
      byte = static_cast<std::uint8_t>(byte << 1);
    }
    // What is left after shifting out the leading ones must be zero: 0xf0 ends at 0, but 0xa0
    // stops at 0x40 and is refused.
    if (byte != 0) return std::nullopt;
  }
  for (; i < mask.size(); ++i) {
    if (mask[i] != 0) return std::nullopt;
  }
  return ones;
}

std::string netText(const IpNet& net) {
  const std::size_t n = net.ip.bytes.size();
  if ((n != 4 && n != 16) || net.mask.size() != n) return "<nil>";
  if (const auto len = prefixLength(net.mask)) return fmt::format("{}/{}", ipText(net.ip), *len);
  return fmt::format("{}/{}", ipText(net.ip), maskHex(net.mask));
}

bool contains(const IpNet& net, const IpAddress& ip) {
  const std::size_t n = net.ip.bytes.size();
  if (n == 0 || ip.bytes.size() != n || net.mask.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if ((net.ip.bytes[i] & net.mask[i]) != (ip.bytes[i] & net.mask[i])) return false;
  }
  return true;
}

std::optional<NetworkInfo> lastHolder(std::span<const InterfaceAddresses> interfaces,
                                      const IpAddress& gateway) {
  std::optional<NetworkInfo> found;
  for (const auto& iface : interfaces) {
    for (const auto& entry : iface.entries) {
      const auto* net = std::get_if<IpNet>(&entry);
      if (net == nullptr || !contains(*net, gateway)) continue;
      // contains has already matched the mask's size to the address, so ipText can write the mask
      // in that family's form. The loops go on, letting a later holder overwrite this one.
      found = NetworkInfo{iface.name, net->ip, ipText(IpAddress{net->mask})};
    }
  }
  return found;
}

std::string listingLine(std::string_view ifaceName, const IpNet& net) {
  return fmt::format("  {} : {} [{}/{}]\n", escapeOutside(ifaceName), netText(net), ipText(net.ip),
                     maskHex(net.mask));
}

}  // namespace nc
