// The machine's interfaces and their address entries.

#include "platform/interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/os_error.h"
#include "platform/system.h"

namespace nc::platform {
namespace {

struct IfNameIndexFree {
  void operator()(struct if_nameindex* p) const { ::if_freenameindex(p); }
};
struct IfAddrsFree {
  void operator()(ifaddrs* p) const { ::freeifaddrs(p); }
};

template <std::size_t N>
std::vector<std::uint8_t> bytesOf(const unsigned char (&raw)[N]) {
  return std::vector<std::uint8_t>(raw, raw + N);
}

// The bytes of an IPv4 or IPv6 socket address; empty for any other family.
std::vector<std::uint8_t> addressBytes(const sockaddr* sa, int family) {
  if (sa == nullptr) return {};
  if (family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    const auto* raw = reinterpret_cast<const unsigned char*>(&in->sin_addr.s_addr);
    return std::vector<std::uint8_t>(raw, raw + 4);
  }
  return bytesOf(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr);
}

// getifaddrs names an IPv4 address that carries a label by the label ("eth0:1"); the address
// belongs to the interface all the same. Interface names never hold a colon.
bool sameInterface(std::string_view entryName, std::string_view name) {
  return entryName == name || (entryName.size() > name.size() && entryName.starts_with(name) &&
                               entryName[name.size()] == ':');
}

}  // namespace

// if_nameindex gives every link the kernel has, with or without addresses, in index order (the
// order `ip link` shows). getifaddrs is then read per interface for its entries: its own order
// within one interface is the system's, but across interfaces it groups by family.
Expected<std::vector<Interface>> listInterfaces() {
  const std::unique_ptr<struct if_nameindex, IfNameIndexFree> list(::if_nameindex());
  if (!list) return std::unexpected(osError(errno));
  std::vector<Interface> out;
  for (const struct if_nameindex* it = list.get(); it->if_index != 0 || it->if_name != nullptr;
       ++it) {
    out.push_back(Interface{it->if_index, it->if_name});
  }
  return out;
}

Expected<std::vector<AddressEntry>> interfaceAddresses(const std::string& name) {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return std::unexpected(osError(errno));
  const std::unique_ptr<ifaddrs, IfAddrsFree> all(raw);

  std::vector<AddressEntry> out;
  for (const ifaddrs* it = all.get(); it != nullptr; it = it->ifa_next) {
    if (it->ifa_name == nullptr || !sameInterface(it->ifa_name, name) || it->ifa_addr == nullptr) {
      continue;
    }
    const int family = it->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    IpAddress ip{addressBytes(it->ifa_addr, family)};
    // The mask's socket address may carry another family tag (or none); its bytes are read as
    // the address's family.
    if (it->ifa_netmask == nullptr) {
      out.emplace_back(std::move(ip));
      continue;
    }
    out.emplace_back(IpNet{std::move(ip), addressBytes(it->ifa_netmask, family)});
  }
  return out;
}

}  // namespace nc::platform
