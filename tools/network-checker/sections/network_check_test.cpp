// The network check as printed, over a fake routing table and fake interfaces.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "report.h"
#include "sections/fake_net.h"
#include "sections/sections.h"
#include "testing/report_capture.h"

namespace nc {
namespace {

using testkit::Lines;
using testkit::printedLines;

// Runs networkCheck against a made-up machine and compares the complete printed report, line by
// line. Each case fills a FakeMachine, takes a FakeNet from it whose fakes read that machine, and
// captures the output of one run. The cases cover a gateway that an interface holds, a gateway
// that nobody holds, and an interface list that cannot be read. The machine has to stay alive and
// in place while its net is in use, because the fakes point back into it.
IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return IpAddress{{a, b, c, d}};
}
IpNet net24(const IpAddress& ip) { return IpNet{ip, {255, 255, 255, 0}}; }

// The machine as the case lays it out: a gateway (or the route file's error), and interfaces in
// the kernel's order, each with its entries or the error of reading them.
struct FakeMachine {
  Expected<IpAddress> gateway = v4(192, 0, 2, 1);
  // Starts as an empty list, not an error, because add() appends through it; a case that wants the
  // list to fail assigns the error and adds nothing.
  Expected<std::vector<platform::Interface>> interfaces = std::vector<platform::Interface>{};
  std::map<std::string, Expected<std::vector<AddressEntry>>> entries;

  void add(const std::string& name, Expected<std::vector<AddressEntry>> list) {
    // Numbers count from 1 in the order of adding: the first interface gets 1, the second 2.
    interfaces->push_back({static_cast<unsigned>(interfaces->size() + 1), name});
    entries.emplace(name, std::move(list));
  }
  // The fakes capture `this` and read the fields when called, so a change made to the machine
  // after net() still shows.
  testkit::FakeNet net() const {
    testkit::FakeNet n;
    n.on.defaultGateway = [this] { return gateway; };
    n.on.listInterfaces = [this] { return interfaces; };
    // at() throws for a name that was not added, so the code under test may ask only for listed
    // interfaces.
    n.on.interfaceAddresses = [this](const std::string& name) { return entries.at(name); };
    return n;
  }
};

TEST(NetworkCheck, TheLastEntryHoldingTheGatewayIsReported) {
  FakeMachine m;
  m.add("lo", std::vector<AddressEntry>{IpNet{v4(127, 0, 0, 1), {255, 0, 0, 0}}});
  m.add("eth0", std::vector<AddressEntry>{net24(v4(192, 0, 2, 10))});
  // The wireless interface comes later and holds the gateway's network too, twice.
  m.add("wlan0", std::vector<AddressEntry>{net24(v4(192, 0, 2, 20)), v4(192, 0, 2, 30),
                                           net24(v4(192, 0, 2, 21))});
  const testkit::FakeNet net = m.net();
  EXPECT_EQ(printedLines([&] { networkCheck(net); }),
            (Lines{"NETWORK CHECK", "  Default gateway: 192.0.2.1", "  Interface:       wlan0",
                   "  IP:              192.0.2.21", "  Subnet mask:     255.255.255.0"}));
}

TEST(NetworkCheck, NoHolderListsEveryNetworkEntry) {
  FakeMachine m;
  m.gateway = std::unexpected(Error("Invalid linux route file"));
  m.add("eth0", std::vector<AddressEntry>{net24(v4(192, 0, 2, 10)), v4(192, 0, 2, 11)});
  m.add("tun\x1b", std::unexpected(Error("netlink: permission denied")));
  m.add("wlan0", std::vector<AddressEntry>{IpNet{v4(10, 0, 0, 5), {255, 255, 0, 255}}});
  const testkit::FakeNet net = m.net();
  EXPECT_EQ(printedLines([&] { networkCheck(net); }),
            (Lines{"NETWORK CHECK", "  error: getting default gateway: Invalid linux route file",
                   "  warning:   getting address of network interface tun\\x1b: netlink: "
                   "permission denied",
                   "  error: could not identify in-use network interface",
                   "  eth0 : 192.0.2.10/24 [192.0.2.10/ffffff00]", "",
                   "  wlan0 : 10.0.0.5/ffff00ff [10.0.0.5/ffff00ff]", ""}));
}

// networkCheck asks for the list twice, once to find the holder and once for the listing. The
// second failure prints nothing, so the error appears once.
TEST(NetworkCheck, UnreadableInterfaceListEndsAfterTheError) {
  FakeMachine m;
  m.interfaces = std::unexpected(Error("socket: permission denied"));
  const testkit::FakeNet net = m.net();
  EXPECT_EQ(printedLines([&] { networkCheck(net); }),
            (Lines{"NETWORK CHECK", "  Default gateway: 192.0.2.1",
                   "  error: getting network interfaces: socket: permission denied"}));
}

}  // namespace
}  // namespace nc
