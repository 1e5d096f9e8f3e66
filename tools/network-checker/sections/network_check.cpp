// NETWORK CHECK: the default gateway, the interface whose network holds it, or else a listing of
// every interface's network entries.

#include <variant>
#include <vector>

#include "core/escape.h"
#include "core/netforms.h"
#include "report.h"
#include "sections/sections.h"

namespace nc {
namespace {

// The in-use interface: the last network entry, in interface and then address order, that holds
// `gatewayIP`. An interface whose addresses cannot be read is warned about and passed over.
Expected<NetworkInfo> getInterfaceIPNetmask(const IpAddress& gatewayIP, const Net& net) {
  auto ifaces = net.listInterfaces();
  if (!ifaces) return fail("getting network interfaces", ifaces.error());

  std::vector<InterfaceAddresses> readable;
  for (const auto& iface : *ifaces) {
    auto entries = net.interfaceAddresses(iface.name);
    if (!entries) {
      pw(Error(fmt::format("  getting address of network interface {}", escapeOutside(iface.name)),
               entries.error()));
      continue;
    }
    readable.push_back({iface.name, std::move(*entries)});
  }
  if (auto info = lastHolder(readable, gatewayIP)) return *info;
  return fail("could not identify in-use network interface");
}

void listNetworkEntries(const Net& net) {
  const auto ifaces = net.listInterfaces();
  if (!ifaces) return;
  for (const auto& iface : *ifaces) {
    const auto entries = net.interfaceAddresses(iface.name);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (const auto* ipNet = std::get_if<IpNet>(&entry)) p("{}", listingLine(iface.name, *ipNet));
    }
  }
}

}  // namespace

void networkCheck(const Net& net) {
  p("NETWORK CHECK");

  IpAddress gateway;
  if (auto gw = net.defaultGateway()) {
    gateway = std::move(*gw);
    p("  Default gateway: {}", ipText(gateway));
  } else {
    pe(Error("getting default gateway", gw.error()));
  }

  const auto info = getInterfaceIPNetmask(gateway, net);
  if (info) {
    p("  Interface:       {}", escapeOutside(info->iface));
    p("  IP:              {}", ipText(info->ip));
    p("  Subnet mask:     {}", info->netMask);
    return;
  }
  pe(info.error());
  listNetworkEntries(net);
}

}  // namespace nc
