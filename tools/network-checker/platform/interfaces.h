// The machine's network interfaces and their addresses.
#pragma once

#include <string>
#include <vector>

#include "core/netforms.h"
#include "errors/error.h"

namespace nc::platform {

struct Interface {
  unsigned index;
  std::string name;
};

// Every interface, loopback and down ones included, in the kernel's order (by interface
// index, as the kernel lists its links).
[[nodiscard]] Expected<std::vector<Interface>> listInterfaces();

// The IPv4 and IPv6 entries of the interface named `name`, in the order the system lists them.
// An entry without a mask is a bare address; entries without an address (tunnels) and
// link-layer entries are left out.
[[nodiscard]] Expected<std::vector<AddressEntry>> interfaceAddresses(const std::string& name);

}  // namespace nc::platform
