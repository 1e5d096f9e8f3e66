// The check sections, in report order, the tables of what they probe, and the probes they share.
// Each section prints its own lines through the report and returns; only the region check gives
// something back. Every section reaches the system through one seam, `Net`, so that a test can
// put fakes in its place.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/netforms.h"
#include "core/ntp.h"
#include "errors/error.h"
#include "platform/http.h"
#include "platform/interfaces.h"
#include "platform/ntp_client.h"
#include "sections/probe_tables.h"

namespace nc {

// The region: the name of the service set the region record selected ("global", "china"), or
// empty when none was learned.
using Region = std::string;

// Everything the sections ask of the system, as an interface: the system's side is one class
// (systemNet()), the tests' one fake (sections/fake_net.h), and the dry run of nc_probe_data
// one more. A member added here and left out of any of them stops the build.
class Net {
 public:
  virtual ~Net() = default;

  // The routing table's default gateway, the interfaces and their addresses.
  virtual Expected<IpAddress> defaultGateway() const = 0;
  virtual Expected<std::vector<platform::Interface>> listInterfaces() const = 0;
  virtual Expected<std::vector<AddressEntry>> interfaceAddresses(const std::string& name) const = 0;
  // One HTTP GET (libcurl's, redirects followed), the body handed over chunk by chunk.
  virtual Expected<platform::HttpResponse> httpGet(const std::string& url,
                                                   std::chrono::milliseconds timeout,
                                                   const platform::BodySink& onBody) const = 0;
  // The system's resolver.
  virtual Expected<std::vector<std::string>> lookupIPv4(std::string_view host) const = 0;
  virtual Expected<std::vector<std::string>> lookupTxt(std::string_view name) const = 0;
  // One NTP exchange with a resolved server; the reply has passed the reply checks.
  virtual Expected<ntp::Packet> queryNtp(const platform::UdpAddress& server,
                                         std::chrono::milliseconds timeout) const = 0;
  // A TCP connect to an IP address, and a TCP connect followed by a verified TLS handshake.
  virtual Status tcp(std::string_view ip, int port, std::chrono::milliseconds timeout) const = 0;
  virtual Status tls(std::string_view ip, int port, std::string_view serverName,
                     std::chrono::milliseconds timeout) const = 0;

 protected:
  // Copied only as the class it is, never sliced into a bare Net.
  Net() = default;
  Net(const Net&) = default;
  Net& operator=(const Net&) = default;
};

// The system's own: routes, interfaces, libcurl, the resolver, the NTP client, the dialer and
// the TLS client of the platform layer.
const Net& systemNet();

// ---- the sections, in report order ----------------------------------------------------------

// NETWORK CHECK: the default gateway and the interface whose network holds it, or else a
// listing of every interface's network entries.
void networkCheck(const Net& net = systemNet());
// CAPTIVE PORTAL CHECK: an HTTP fetch of each page of `probes` (redirects followed), whose answers
// are known.
void captiveCheck(const Net& net = systemNet(),
                  std::span<const CaptiveProbe> probes = kCaptiveProbes);
// REGION CHECK: the region code on success; on failure the error, which the driver prints, and
// the region counts as empty.
[[nodiscard]] Expected<Region> regionCheck(const Net& net = systemNet());
// NETWORK TIME SYNCHRONIZATION: one NTP query to `server`, the reply validated.
void ntpCheck(const std::string& server, const Net& net = systemNet());
// MQTT CONNECTION: every broker address by TCP, every (address, name) pair by TLS, on 8884.
void mqttConnect(std::vector<std::string> hosts, const Net& net = systemNet());
// API CONNECTION: every address of `host` by TCP and TLS on 443.
void apiConnect(const std::string& host, const Net& net = systemNet());
// FIRMWARE DOWNLOAD CONNECTION: every address of `host` by TCP on 80.
void firmwareConnect(const std::string& host, const Net& net = systemNet());

// The service sections for `region`, each followed by the report's empty line: the sets of
// `sets` that `region` selects, the time server and the brokers of each, then the API and the
// firmware host of each.
void serviceSections(const Region& region, const Net& net = systemNet(),
                     std::span<const ServiceSet> sets = kServiceSets);
// The report's empty line between sections.
void separator();

// Every section in report order, from NETWORK CHECK to the last service section, each followed
// by the report's empty line; the region check's decision picks the service sets (a failed
// region check prints its error and runs every set).
void runChecks(const Net& net = systemNet());

// ---- what the sections share -----------------------------------------------------------------

// The IPv4 address texts of `host` in the resolver's order; prints nothing.
[[nodiscard]] Expected<std::vector<std::string>> lookupIPv4(const std::string& host,
                                                            const Net& net = systemNet());
// As lookupIPv4, but a failure is printed, "  error: DNS A record fetch for 'HOST': CAUSE",
// and gives nothing.
std::optional<std::vector<std::string>> lookupIPv4OrReport(const std::string& host, const Net& net);
// "    TCP connect IP:PORT: OUTCOME", for one address the resolver gave.
void tcpConnect(const std::string& ip, int port, const Net& net = systemNet());
// "    SSL connect IP:PORT as SERVERHOSTNAME: OUTCOME", for one address the resolver gave and the
// name the certificate must hold.
void sslConnect(const std::string& ip, const std::string& serverHostname, int port,
                const Net& net = systemNet());

// One captive-portal fetch of `url`, its answer checked against `expected`. Returns the error
// text of the probe's outcome line, empty when it passes.
std::string captiveOutcome(const std::string& url, const CaptiveAnswer& expected,
                           std::chrono::milliseconds timeout = kCaptiveFetchTimeout,
                           const Net& net = systemNet());

}  // namespace nc
