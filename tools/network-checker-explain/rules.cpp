// The table of faults, and the triage guide printed from it.

#include "rules.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>

#include "core/region.h"

namespace nce {
namespace {

using enum Subject;
using enum Severity;
using enum Condition;

// The region answers the tool knows (core/region.h), as a row's alternatives: "eur|chn".
constexpr std::size_t kAnswerWordsSize = [] {
  // Each answer is counted with one extra character: the bar in front of a later answer, or one
  // spare at the very end. For two answers "eur" and "chn" the sum is 4 + 4 = 8, while the joined
  // text "eur|chn" takes 7. Counting this way avoids a special case for the last answer;
  // kRegionAnswerWords takes the spare off again.
  std::size_t size = 0;
  for (const nc::RegionAnswer& known : nc::kRegionAnswers) size += known.answer.size() + 1;
  return size;
}();
// The joined text is built while compiling, so if this loop and the one for kAnswerWordsSize ever
// disagreed and wrote past the array, the build would fail rather than memory be overrun. It needs
// a name at namespace scope because kRegionAnswerWords only points into it: the characters must
// live as long as the table does. The braces fill the array with zeros, so the spare last
// character stays '\0'.
constexpr auto kAnswerWordsText = [] {
  std::array<char, kAnswerWordsSize> text{};
  std::size_t at = 0;
  for (const nc::RegionAnswer& known : nc::kRegionAnswers) {
    // The bar goes in front of each answer but the first, for which `at` is still 0. With "eur"
    // and "chn": three letters bring `at` to 3, the bar takes place 3, and "chn" fills 4 to 6. A
    // bar at the front would create an empty alternative, which wordsMatch accepts for any cause,
    // so the region_learned row would match whatever the record said.
    if (at > 0) text[at++] = '|';
    for (const char c : known.answer) text[at++] = c;
  }
  return text;
}();
// The minus 1 drops the spare zero. Left in, the last alternative would end in '\0' and no longer
// be found in ordinary text. There must be at least one known answer, since with none the size is
// 0 and the subtraction wraps round to the largest std::size_t. The answers become a row's words
// here, so one that contained '|' or '*' would be read as pattern syntax by wordsMatch.
constexpr std::string_view kRegionAnswerWords(kAnswerWordsText.data(), kAnswerWordsSize - 1);

// Order matters: the first row whose subject and words match a line names its fault, and among
// the faults found the earliest row is the run's main fault. So the rows run from the most
// fundamental (no gateway, a portal, DNS) to the ones that follow from them.
constexpr std::array kRules = std::to_array<Rule>({
    // ---- the local network
    {"no_gateway", Area::kLocalNetwork, kGatewayError, "", kProblem, "no default gateway",
     "`error: getting default gateway: ...` (for instance `Invalid linux route file`)",
     "The machine has no IPv4 default route and nothing beyond it answered: it is not "
     "connected, it got no address from the network (DHCP), or the network gives out IPv6 "
     "addresses only (the devices need IPv4). Nothing beyond the local network can be reached.",
     "The computer is not connected to the network, or the network did not give it an address. "
     "Check the cable or Wi-Fi, reconnect, and run the checker again. A network that gives out "
     "IPv6 addresses only cannot serve the devices: they need IPv4.",
     kNoWayOut, true},
    {"no_gateway", Area::kLocalNetwork, kGateway, "0.0.0.0", kProblem, "no default gateway",
     "`Default gateway: 0.0.0.0`",
     "The first route in the kernel's table names no gateway, and nothing beyond the machine "
     "answered: the machine has no way out of this network.",
     "The computer is not connected to the network, or the network did not give it an address. "
     "Check the cable or Wi-Fi, reconnect, and run the checker again.",
     kNoWayOut, true},
    {"no_gateway", Area::kLocalNetwork, kGateway, "", kProblem, "no default gateway",
     "`Default gateway: ADDR`, then every lookup and connection `network is unreachable`",
     "The first route the kernel lists names a gateway, but the kernel has no route beyond the "
     "local networks: every lookup and connection failed with \"network is unreachable\". That "
     "first route is a static one, and the machine has no default route.",
     "The computer has no default route to the internet. Let it take its network settings from "
     "the network automatically (DHCP), or have its administrator add the default route, and "
     "run the checker again.",
     kNoRoute, true},
    {"gateway_via_device", Area::kLocalNetwork, kGateway, "0.0.0.0", kNote,
     "a default route without a gateway", "`Default gateway: 0.0.0.0` while other checks reach out",
     "The first route names no gateway, yet the network beyond was reached: a default route "
     "through a device (a VPN, PPP or LTE link, a point-to-point link), or an on-link route "
     "listed first. Not a fault.",
     ""},
    {"gateway_not_in_table", Area::kLocalNetwork, kGatewayError, "", kNote,
     "no route in the table the checker reads",
     "`error: getting default gateway: ...` while other checks reach out",
     "The routing table the checker reads (the main table's first route) gives no gateway, yet "
     "the network beyond was reached: a default route in another routing table (policy routing, "
     "some VPNs). Not a fault.",
     ""},
    {"gateway_outside_subnet", Area::kLocalNetwork, kNoInterface, "", kProblem,
     "gateway outside every local network",
     "`error: could not identify in-use network interface`, then a listing of every address",
     "No interface's address and mask hold the gateway, and nothing beyond the machine answered: "
     "an address with a wrong mask, or a gateway that is not on this network.",
     "The computer's network address settings look wrong; let it take its address from the "
     "network automatically (DHCP) and run the checker again.",
     kNoWayOut},
    {"gateway_on_link", Area::kLocalNetwork, kNoInterface, "", kNote,
     "the gateway lies outside every interface's network",
     "`error: could not identify in-use network interface` while other checks reach out",
     "No interface's network holds the gateway, but the network beyond was reached: a "
     "point-to-point link, a VPN, or a /32 address with an on-link gateway (as cloud machines "
     "have). Not a fault.",
     ""},
    {"interfaces_unreadable", Area::kLocalNetwork, kInterfacesError, "", kProblem,
     "interfaces could not be read", "`error: getting network interfaces: ...`",
     "The system would not list the network interfaces: an unusual or restricted system.",
     "Run the checker on an ordinary computer on the same network."},

    // ---- the captive portal probes
    {"captive_not_checked", Area::kCaptivePortal, kCaptiveError, "lookup |could not resolve host",
     kNotChecked, "probe page names did not resolve", "`URL: error: dial tcp: lookup HOST ...`",
     "The probe pages could not be fetched because their names did not resolve: see DNS.", ""},
    {"captive_not_checked", Area::kCaptivePortal, kCaptiveError, "timeout", kNotChecked,
     "probe pages timed out while no name resolves",
     "`URL: error: timeout` on every probe, while no lookup of the run gets an answer",
     "The probe pages timed out while no lookup of the run got an answer: their names never "
     "resolved within the 3 s (see DNS). Port 80 itself was not tested.",
     "", kNoLookupAnswered},
    {"captive_not_checked", Area::kCaptivePortal, kCaptiveError, "timeout", kNotChecked,
     "probe pages timed out while lookups take seconds",
     "`URL: error: timeout`, while lookups elsewhere answer only after seconds",
     "The probe pages timed out, and lookups in this report take seconds: each probe's 3 s "
     "include looking up its page's name, so these time-outs say nothing about port 80 (see "
     "DNS).",
     "", kDnsSlow},
    {"proxy_down", Area::kCaptivePortal, kCaptiveError,
     "proxy|failed to connect to|refused|timeout|unreachable|reset", kProblem,
     "the web requests fail at another host (a proxy?)",
     "`URL: error: failed to connect to HOST port N: ...` naming a host other than the page's",
     "The probe pages' requests failed at a host other than the page's own: the proxy this "
     "machine is set to use (http_proxy and the like in its environment, which the report does "
     "not show) is down or unreachable, or a portal redirected the page to a login host that "
     "does not answer.",
     "If this computer is set to use a web proxy, check that the proxy works or remove the "
     "setting, and run the checker again; otherwise open a web browser on this network and see "
     "whether a login page appears.",
     kOtherHost, true},
    {"web_filter", Area::kCaptivePortal, kCaptiveError,
     "code 204, got 403|code 200, got 403|code 204, got 451|code 200, got 451", kProblem,
     "a web filter blocks the probe pages",
     "`URL: error: expected code 204, got 403` (or 451): a block page",
     "A web filter or proxy answered the probe page with a refusal (403 Forbidden, 451): the "
     "network blocks web sites by policy.",
     "Your network blocks some web sites (a web filter or firewall policy). Ask the network's "
     "administrator to allow the device's services, or try another network."},
    {"web_error_status", Area::kCaptivePortal, kCaptiveError,
     "code 204, got 4|code 200, got 4|code 204, got 5|code 200, got 5", kProblem,
     "a probe page answered with an error status",
     "`URL: error: expected code 200, got 404` (or 5xx)",
     "A probe page answered with an HTTP error: a proxy or filter in between, or the page's own "
     "server failing; the report cannot tell which. If several pages fail this way, suspect the "
     "network's proxy.",
     "Something on your network answers web requests with errors. If you use a proxy or web "
     "filter, ask its administrator to let plain web traffic through."},
    {"captive_portal", Area::kCaptivePortal, kCaptiveError,
     "got 511|expected code 204, got 200|expected code 200, got 200|expected code 204, got "
     "3|expected code 200, got 3|expected response body",
     kProblem, "a captive portal (login page)",
     "`generate_204: error: expected code 204, got 200`, `success.html: error: expected response "
     "body to contain 'Success'`; `blank.html [OK]` beside them",
     "Something other than the real server answered the probe pages with a page of its own: a "
     "captive portal (the login or terms page of a hotel, cafe or guest Wi-Fi), or a proxy that "
     "rewrites pages; the report cannot tell these two apart. `blank.html [OK]` does not "
     "contradict it: that probe only wants status 200, which a login page gives too; likewise a "
     "bare TCP connect on port 80 passes a portal.",
     "Your network shows a login or welcome page before it lets devices out. Open a web "
     "browser on this network, log in or accept the terms, then run the checker again. Devices "
     "cannot log in to such a page themselves: use a network without one for them.",
     kAlways, true},
    {"captive_portal", Area::kCaptivePortal, kCaptiveRedirectLookup, "", kProblem,
     "a captive portal (login page)",
     "`URL: error: dial tcp: lookup LOGIN-HOST ...` naming a host other than the page's",
     "The probe page was redirected to another host (a login page), and that host's name does "
     "not resolve here: a captive portal whose login host only its own DNS knows, or a portal "
     "that is misconfigured. Every service name may still resolve: the DNS is not at fault.",
     "Your network shows a login or welcome page before it lets devices out. Open a web "
     "browser on this network, log in or accept the terms, then run the checker again. Devices "
     "cannot log in to such a page themselves: use a network without one for them.",
     kAlways, true},
    {"captive_portal", Area::kCaptivePortal, kCaptiveError, "", kProblem,
     "a captive portal (login page)",
     "`URL: error: tls handshake with LOGIN-HOST:443: ...` naming a host other than the page's",
     "The probe page was redirected to another host (a login page), which then failed: a captive "
     "portal.",
     "Your network shows a login or welcome page before it lets devices out. Open a web "
     "browser on this network, log in or accept the terms, then run the checker again. Devices "
     "cannot log in to such a page themselves: use a network without one for them.",
     kOtherHost, true},
    {"redirect_loop", Area::kCaptivePortal, kCaptiveError, "stopped after * redirects", kProblem,
     "endless redirects", "`URL: error: stopped after 10 redirects`",
     "The probe page redirects again and again: a captive portal or a proxy that is "
     "misconfigured, or one that waits for a login.",
     "Open a web browser on this network: if a login page appears, log in and run the checker "
     "again; otherwise the network's proxy needs its administrator."},
    {"https_redirect_failed", Area::kCaptivePortal, kCaptiveError,
     ":443|port 443|tls handshake with|tls connection with|https", kProblem,
     "the probe page redirects to https, which fails",
     "`URL: error: failed to connect to HOST port 443: ...` or `tls handshake with HOST:443: ...`",
     "Something answered the plain-HTTP probe page with a redirect to https, and that secure "
     "page could not be reached (port 443 dropped or refused, or its certificate not trusted). "
     "Port 80 itself answered: a proxy or firewall that upgrades web traffic to https, or a "
     "portal.",
     "Something on your network redirects plain web requests to secure ones, which then fail. "
     "Ask the network's administrator about the proxy or firewall that does this."},
    {"web_broken_answer", Area::kCaptivePortal, kCaptiveError,
     "HTTP/2|empty reply|not valid HTTP|failed sending data|failure when receiving|transfer "
     "closed|header too large|encoding the client does not read|waiting on the connection",
     kProblem, "the probe page's answer broke off or was not HTTP",
     "`URL: error: empty reply from server`, `the server's answer is not valid HTTP`, ...",
     "The connection to the probe page opened, but the answer broke off or was not proper HTTP: a "
     "proxy, filter or portal in between that mangles web traffic, or a very poor link.",
     "Something on your network interferes with ordinary web traffic. If you use a proxy or web "
     "filter, ask its administrator to let plain web traffic through."},
    {"web_request_failed", Area::kCaptivePortal, kCaptiveError,
     "malformed URL|unsupported protocol|could not start the request|built without", kProblem,
     "the probe request could not be made or followed",
     "`URL: error: redirect to ...: unsupported protocol scheme`, `malformed URL`, ...",
     "The probe page could not be fetched as asked: a redirect to an address or scheme the "
     "checker does not follow (a portal or proxy sending it elsewhere), or a fault of the "
     "checker on this machine.",
     "Open a web browser on this network: if a login page appears, log in and run the checker "
     "again; otherwise send this log to support."},
    {"web_slow", Area::kCaptivePortal, kCaptiveError, "reading response body", kProblem,
     "probe page too slow", "`URL: error: reading response body: ...`",
     "The page started to arrive but did not finish within 3 seconds: a very slow or throttled "
     "link, or a proxy that holds the answer.",
     "Your internet connection is very slow or throttled. Try again later or on another "
     "network."},
    {"web_requests_held", Area::kCaptivePortal, kCaptiveError, "timeout", kProblem,
     "web requests time out although port 80 connects",
     "`URL: error: timeout` while `TCP connect ADDR:80: [OK]` in the firmware check",
     "The probe pages got no answer within 3 s, yet a bare connect on port 80 passed: the "
     "requests go somewhere that does not answer. The report cannot show which: a proxy set in "
     "this machine's environment (http_proxy and the like) that is down, a redirect to https "
     "whose port 443 is dropped, or a filter that holds web requests.",
     "If this computer is set to use a web proxy, check that the proxy works or remove the "
     "setting, and run the checker again; otherwise ask the network's administrator whether web "
     "traffic is redirected to https or held by a filter, and whether port 443 is open.",
     When(kConnectPassed, Area::kFirmware)},
    {"web_timeout", Area::kCaptivePortal, kCaptiveError, "timeout", kProblem,
     "probe pages time out", "`URL: error: timeout` while DNS works",
     "Plain web requests got no answer within 3 seconds, and those 3 s include looking the "
     "page's name up: a firewall that drops web traffic (port 80), a proxy that holds it, or a "
     "very slow link or DNS.",
     "Your network or firewall seems to block ordinary web traffic. Ask the network's "
     "administrator to allow outgoing connections on port 80."},
    {"web_refused", Area::kCaptivePortal, kCaptiveError, "refused|reset", kProblem,
     "probe pages refused", "`URL: error: dial tcp HOST:80: connection refused`",
     "Connections to port 80 are rejected: a firewall that refuses web traffic, or a proxy "
     "setting that is required and missing.",
     "Your network rejects ordinary web traffic. Ask the network's administrator to allow "
     "outgoing connections on port 80."},
    {"web_unreachable", Area::kCaptivePortal, kCaptiveError, "unreachable|no route", kProblem,
     "probe pages unreachable", "`URL: error: dial tcp HOST:80: network is unreachable`",
     "There is no route to the probe pages' servers: the network has no way out to the "
     "internet.",
     "Your network does not reach the internet. Check the router's internet connection."},

    // ---- DNS (every lookup of every section)
    {"dns_not_checked", Area::kDns, kLookup, "unreachable|no route", kNotChecked,
     "lookups could not leave the machine", "`lookup NAME: network is unreachable` everywhere",
     "The lookups failed with \"network is unreachable\" because the machine has no route beyond "
     "its own network: see the local network. This says nothing about the DNS itself.",
     "", kNoRoute},
    {"dns_txt_dropped", Area::kDns, kLookup, "timeout", kProblem,
     "DNS drops the region's TXT query",
     "the region's `lookup NAME on SERVER: i/o timeout`, while address lookups answer",
     "The region's TXT lookup got no answer, while address lookups were answered: a DNS server "
     "or firewall that drops TXT queries (some filters do). The devices learn their region the "
     "same way.",
     "The network's name server (DNS) does not answer the devices' region query (a TXT record). "
     "Ask the administrator to let TXT queries through, or use another DNS server.",
     kTxtAloneSilent},
    {"dns_silent", Area::kDns, kLookup, "timeout", kProblem, "the DNS server does not answer",
     "`lookup NAME on SERVER: i/o timeout`",
     "The DNS server named in the lines did not answer these lookups (when no lookup of the run "
     "got an answer, it does not answer at all). The devices use the same DNS and will fail the "
     "same way; every check that needs those names could not run.",
     "The network's name server (DNS) does not answer. Restart the router; if that does not "
     "help, set the router or computer to use another DNS server, or ask the provider.",
     kAlways, true},
    {"dns_broken", Area::kDns, kLookup,
     "servfail|server failure|rejected the query|does not implement|answered with "
     "code|malformed|message "
     "too long",
     kProblem, "the DNS server fails (SERVFAIL)",
     "`lookup NAME on SERVER: server failure (servfail)`",
     "The DNS server named in the lines answers, but with a failure for the names: it is broken "
     "or cannot reach the internet itself. The devices will fail the same way.",
     "The network's name server (DNS) is not working. Restart the router; if that does not "
     "help, set it to use another DNS server, or ask the provider."},
    {"dns_refused", Area::kDns, kLookup,
     "refused by the server|connection refused|reset|without recursion", kProblem,
     "the DNS server refuses queries", "`lookup NAME on SERVER: query refused by the server`",
     "The DNS server named in the lines refuses to answer this machine, or answers without "
     "resolving (no recursion): it is not meant to serve this network, or it rejects outside "
     "names.",
     "The name server (DNS) set on this computer or router refuses to answer. Let the computer "
     "take its DNS settings from the network automatically, or ask the administrator."},
    {"dns_blocked_locally", Area::kDns, kLookup, "permission denied|operation not permitted",
     kProblem, "this machine blocks its own lookups",
     "`lookup NAME: operation not permitted` (or `permission denied`)",
     "The system refused to send the lookup at all: a firewall or security policy on this "
     "machine itself. The network was not tried; the devices are not affected by it.",
     "Something on this computer (a firewall or security software) blocks the checker. Run it "
     "on another computer on the same network, or allow it, and send the new log."},
    {"dns_settings", Area::kDns, kLookup, "no server was asked|invalid name", kProblem,
     "this machine's resolver settings ask no server",
     "`lookup NAME: no server was asked (...)` or `invalid name`",
     "The lookup was never sent: this machine's resolver settings allow no attempt (no usable "
     "nameserver, or attempts set to 0), or the name could not be put in a query. A fault of "
     "this machine's settings, not of the network.",
     "Let the computer take its DNS settings from the network automatically (DHCP), or run the "
     "checker on another computer on the same network, and send the new log."},
    {"dns_unreachable", Area::kDns, kLookup,
     "unreachable|no route|network is down|host is down|cannot assign|address family", kProblem,
     "the DNS server is unreachable", "`lookup NAME on SERVER: network is unreachable`",
     "There is no route to the DNS server (named in the lines where the resolver picked one), "
     "while other traffic does leave the machine: the DNS setting points outside the network's "
     "reach.",
     "The name server (DNS) set on this computer cannot be reached. Let the computer take its "
     "DNS settings from the network automatically."},
    {"dns_filtered", Area::kDns, kLookup, "no such host", kProblem,
     "DNS says the name does not exist (NXDOMAIN)", "`lookup NAME on SERVER: no such host`",
     "The DNS server claims the service name does not exist. For names that do exist this is a "
     "DNS filter (ad, malware or parental blocking, a company policy) or a DNS that only knows "
     "local names; the devices will not find their services.",
     "The network's name server (DNS) blocks the device's service names. Ask the administrator "
     "to allow the names shown, or switch off DNS filtering for the devices."},
    {"dns_no_address", Area::kDns, kLookup, "no A record|no * record", kProblem,
     "DNS has no record of the type asked for",
     "`lookup NAME on SERVER: no A record` (or `no TXT record` for the region)",
     "The DNS server knows the name but gives it no record of the type asked for: no IPv4 "
     "address for a service (a filtering DNS, or one that answers only IPv6), no TXT record "
     "for the region (a DNS that drops TXT queries).",
     "The network's name server (DNS) does not give the device's service names the answers "
     "they need. Ask the administrator, or use another DNS server."},
    {"dns_filtered", Area::kDns, kSinkholeAddress, "", kProblem,
     "DNS answers a service name with a blocking address",
     "`servers: 0.0.0.0` or a `127.x.x.x` address for a service name",
     "The DNS server answers a service name with an address that leads nowhere: a DNS filter "
     "blocking it.",
     "The network's name server (DNS) blocks the device's service names. Ask the administrator "
     "to allow the names shown, or switch off DNS filtering for the devices."},
    {"dns_slow", Area::kDns, kSlowLookup, "", kProblem, "DNS answers slowly",
     "seconds between a section's header and its `servers:`, `brokers:` or `Answers:` line",
     "Lookups were answered, but only after seconds: the first DNS server listed does not answer "
     "and the next one answers after the first's time-out, or the server itself is slow. The "
     "captive probes' 3 s include their lookup; devices with shorter time-outs fail.",
     "The network's name server (DNS) answers slowly, or its first server is down. Restart the "
     "router, or set the computer or router to use a DNS server that answers."},
    {"shared_front_end", Area::kDns, kOneAddressForAll, "", kNote,
     "every name answers with one address, all verified",
     "the same single address in every `servers:` and `brokers:` line, every `SSL connect` ok",
     "Every service name resolves to the same address, and every secure connection verified: "
     "one front end (a load balancer or content network) serves them all. Not a fault.",
     "", kTlsVerified},
    {"dns_hijack", Area::kDns, kOneAddressForAll, "", kProblem,
     "every name answers with one address",
     "the same single address in every `servers:` and `brokers:` line",
     "Every service name resolves to the same address: a captive portal's DNS or a DNS that "
     "redirects everything to one machine. Connections then reach that machine, not the "
     "services.",
     "Your network sends every name to one place, as login pages of guest Wi-Fi do. Open a "
     "web browser, log in or accept the terms, and run the checker again.",
     kAlways, true},

    // ---- the region
    {"region_learned", Area::kRegion, kRegionAnswers, kRegionAnswerWords, kNote,
     "the region was learned", "`Answers: ANSWER`, one answer that selects a service set, no error",
     "The region record gave one known answer, so only that service set was checked.", ""},
    {"region_ambiguous", Area::kRegion, kRegionError, "wrong number of answers", kProblem,
     "the region record gave several answers; every service set was checked",
     "`Answers: eurchn` / `error: wrong number of answers (expected 1, got 2)`",
     "The region record came back with more than one answer: a DNS that alters or adds records. "
     "The checker then tried every service set.",
     "Nothing to do for the region itself unless the devices pick the wrong region; the network's "
     "DNS changes answers, which its administrator can check."},
    {"region_unknown", Area::kRegion, kRegionError, "returned something unexpected", kProblem,
     "the region record gave an unknown value; every service set was checked",
     "`Answers: X` / `error: DNS TXT lookup returned something unexpected: 'X'`",
     "The region record answered something other than one of the answers that select a service "
     "set (see region_learned): a DNS that alters records. "
     "The checker then tried every service set.",
     "Nothing to do for the region itself unless the devices pick the wrong region; the network's "
     "DNS changes answers, which its administrator can check."},

    {"region_failed", Area::kRegion, kRegionError, "lookup ", kProblem,
     "the region lookup failed; every service set was checked",
     "`REGION CHECK` / `error: lookup region... on SERVER: ...`",
     "The region record could not be read (see DNS for why), so the checker tried every service "
     "set. Read the service areas for the set the customer's devices use.",
     "Nothing to do for the region itself; the DNS problem named here is what to fix."},
    // ---- the time server
    {"time_not_checked", Area::kTime, kTimeError, "lookup ", kNotChecked,
     "the time server's name did not resolve", "`HOST: error: lookup HOST on SERVER: ...`",
     "The time server could not be asked because its name did not resolve: see DNS.", ""},
    {"time_kiss_of_death", Area::kTime, kTimeError, "kiss of death", kProblem,
     "the time server refuses service (kiss of death)",
     "`HOST: error: kiss of death received: RATE`",
     "The time server told this machine to stop asking (rate limiting, or an access rule): many "
     "clients behind one public address, or a blocked address.",
     "The time service turned this network away for now. Try again later; if it persists, "
     "contact support with this log."},
    {"time_server_unsynchronised", Area::kTime, kTimeError,
     "invalid stratum|invalid leap|not fresh|invalid dispersion", kProblem,
     "the time server answers but is not synchronised",
     "`HOST: error: invalid stratum in response`, `invalid leap second`, `server clock not "
     "fresh`, `invalid dispersion`",
     "Something answers NTP, but says its own clock is unsynchronised or stale: a broken time "
     "server, or a firewall or router that answers NTP itself with a bad clock.",
     "Something on your network answers time requests with a wrong clock. If the router or "
     "firewall has a time service (NTP) feature, turn it off or fix its clock."},
    {"time_local_clock", Area::kTime, kTimeError, "client clock ticked backwards", kNotChecked,
     "this machine's clock stepped during the query",
     "`HOST: error: client clock ticked backwards`",
     "The time reply could not be judged: this machine's own clock ran backwards during the "
     "exchange (an adjustment by its own time service). Local to this machine, not the network.",
     ""},
    {"time_bad_reply", Area::kTime, kTimeError,
     "invalid mode|invalid transmit|response mismatch|server clock ticked backwards|invalid "
     "time reported|short response",
     kProblem, "the time server's reply is not a proper answer",
     "`HOST: error: invalid mode in response`, `server response mismatch`, `short response: "
     "...`",
     "The reply to the time query is malformed or does not belong to the query: something in "
     "between rewrites or answers NTP (a firewall, a router feature), or the server is broken.",
     "Something on your network interferes with time requests (port 123). If the router or "
     "firewall handles NTP, turn that feature off."},
    {"time_blocked", Area::kTime, kTimeError, "timeout", kProblem,
     "time requests dropped (UDP 123 blocked)",
     "`HOST: error: read udp LOCAL->SERVER:123: i/o timeout` after 5 s",
     "The time query (UDP port 123) got no answer within 5 seconds: a firewall drops NTP "
     "silently, or the time server's address the resolver gave first does not answer (the "
     "report shows only that one). Devices that cannot set their clock fail to connect "
     "securely.",
     "Your firewall blocks time synchronisation. Ask the network's administrator to allow "
     "outgoing UDP port 123 (NTP)."},
    {"time_refused", Area::kTime, kTimeError, "refused", kProblem,
     "time requests rejected (UDP 123 refused)",
     "`HOST: error: read udp LOCAL->SERVER:123: connection refused`",
     "The time query was answered by a rejection (an ICMP port unreachable): a firewall rejects "
     "UDP port 123, or the address reached serves no NTP.",
     "Your firewall blocks time synchronisation. Ask the network's administrator to allow "
     "outgoing UDP port 123 (NTP)."},
    {"time_blocked_locally", Area::kTime, kTimeError, "permission denied|operation not permitted",
     kProblem, "this machine blocks its own time query",
     "`HOST: error: read udp ...: operation not permitted`",
     "The system refused to send the time query: a firewall or security policy on this machine "
     "itself. The network was not tried.",
     "Something on this computer (a firewall or security software) blocks the checker. Run it "
     "on another computer on the same network, or allow it, and send the new log."},
    {"time_unreachable", Area::kTime, kTimeError,
     "unreachable|no route|network is down|host is down", kProblem, "time server unreachable",
     "`HOST: error: ...: network is unreachable`", "There is no route to the time server.",
     "Your network does not reach the time service. Check the router's internet connection and "
     "firewall."},

    // ---- MQTT, API and firmware: the same probes, in each service's section
    {"service_not_checked", Area::kApi, kServiceLookup, "", kNotChecked,
     "the service's name did not resolve", "`error: DNS A record fetch for 'HOST': ...`",
     "The service could not be probed because its name did not resolve: see DNS.", ""},
    {"service_sinkholed", Area::kApi, kSinkholeConnect, "", kNotChecked,
     "connected to this machine, not the service",
     "`TCP connect 0.0.0.0:PORT: [OK]` (or a `127.x` address)",
     "The DNS gave the service's name 0.0.0.0 or a loopback address, and the connect there "
     "reached this machine itself (something here listens on that port): the service was never "
     "reached. See DNS.",
     ""},
    {"tcp_blocked_locally", Area::kApi, kTcp, "permission denied|operation not permitted", kProblem,
     "this machine blocks its own connections",
     "`TCP connect ADDR:PORT: dial tcp ADDR:PORT: operation not permitted`",
     "The system refused to open the connection: a firewall or security policy on this machine "
     "itself. The network was not tried; the devices are not affected by it.",
     "Something on this computer (a firewall or security software) blocks the checker. Run it "
     "on another computer on the same network, or allow it, and send the new log."},
    {"tcp_dropped", Area::kApi, kTcp, "timeout|timed out", kProblem, "connections dropped silently",
     "`TCP connect ADDR:PORT: dial tcp ADDR:PORT: i/o timeout after 15s`",
     "Connections to this port get no answer at all within 15 seconds: a firewall drops them "
     "silently.",
     "Your firewall blocks the device's connections. Ask the network's administrator to allow "
     "outgoing connections to the ports shown (8884 for MQTT, 443, 80)."},
    {"tcp_refused", Area::kApi, kTcp, "refused|reset|connection abort", kProblem,
     "connections refused", "`TCP connect ADDR:PORT: dial tcp ADDR:PORT: connection refused`",
     "Connections to this port are rejected at once: a firewall that rejects them, a captive "
     "portal before login, or a service that is down (rare; then every customer sees it).",
     "Your firewall rejects the device's connections. Ask the network's administrator to allow "
     "outgoing connections to the ports shown (8884 for MQTT, 443, 80)."},
    {"tcp_unreachable", Area::kApi, kTcp,
     "unreachable|no route|network is down|host is down|cannot assign", kProblem,
     "service address unreachable",
     "`TCP connect ADDR:PORT: dial tcp ADDR:PORT: network is unreachable`",
     "There is no route to the service's address: the network, or a router rule, does not "
     "lead there.",
     "Your network cannot reach the device's services. Check the router's internet connection "
     "and firewall rules."},
    {"tls_no_trust_store", Area::kApi, kTls, "no trusted root certificates", kProblem,
     "this machine has no trusted root certificates",
     "`SSL connect ...: no trusted root certificates to verify against (...)`",
     "The checker found no trusted root certificate on this machine (the line says where it "
     "looked), so no secure connection could be verified here. This is the machine's set-up, "
     "not the network: the devices carry their own roots.",
     "Install the CA certificates package (ca-certificates) on this computer, or run the "
     "checker on another one, and send the new log."},
    {"trust_store_skipped", Area::kApi, kTrustStoreNote, "", kNote,
     "malformed certificates in the trust store were skipped",
     "`...; trust store: PATH: N malformed certificates skipped`",
     "This machine's trust store holds malformed certificates, which were skipped; the rest of it "
     "was used, so they are not why the line beside them failed.",
     ""},
    {"tls_trust_store_broken", Area::kApi, kTls, "unknown authority*; trust store:", kProblem,
     "this machine's trust store is incomplete or misconfigured",
     "`SSL connect ...: certificate signed by unknown authority; presented certificate: ...; "
     "trust store: ...`",
     "The certificate was not trusted, and the checker found a fault in this machine's own "
     "trust store (named after \"trust store:\": a variable naming a missing file, malformed "
     "certificates skipped, a store too large to read in time). The network may be fine.",
     "Check the SSL_CERT_FILE and SSL_CERT_DIR settings and the CA certificates package on this "
     "computer, or run the checker on another one, and send the new log.",
     kTrustStoreFaulty},
    {"tls_self_signed", Area::kApi, kTls, "unknown authority*(self-signed)", kProblem,
     "a self-signed certificate instead of the service's",
     "`SSL connect ...: certificate signed by unknown authority; presented certificate: ... "
     "(self-signed)`",
     "The server presented a self-signed certificate, not the service's: a device in between "
     "answers TLS itself (a firewall, a portal), or the address is not the service's.",
     "Something on your network answers secure connections in place of the device's service. "
     "Ask the network's administrator to let these connections through unchanged."},
    {"tls_intercepted", Area::kApi, kTls, "unknown authority", kProblem,
     "TLS intercepted, or a root this machine does not trust",
     "`SSL connect ...: certificate signed by unknown authority; presented certificate: subject "
     "\"...\", issuer \"ISSUER\"`",
     "The certificate presented is signed by the issuer named, which this machine does not "
     "trust. When the issuer names a firewall, antivirus or company CA, a device in between "
     "intercepts TLS and the devices will refuse it. The report alone cannot tell that from a "
     "machine whose trusted roots are missing or outdated: if the issuer is the service's usual "
     "CA, update the machine's certificates instead.",
     "Your firewall inspects secure connections, which the devices do not accept. Ask the "
     "network's administrator to exempt the device's service names from TLS/SSL inspection."},
    {"tls_wrong_name", Area::kApi, kTls, "is not valid for", kProblem,
     "a certificate for another name",
     "`SSL connect ... as HOST: ...: certificate is not valid for HOST; presented certificate: "
     "...`",
     "The server presented a certificate for another name: something in between answers in the "
     "service's place (a portal, a filter, a DNS pointing elsewhere).",
     "Something on your network answers secure connections in place of the device's service. "
     "Ask the network's administrator to let these connections through unchanged."},
    {"tls_expired", Area::kApi, kTls, "has expired|is not yet valid", kProblem,
     "certificate expired (or the clock is wrong)",
     "`SSL connect ...: certificate has expired (current time ..., valid from ... to ...)`",
     "The certificate presented is outside its validity: it has expired, or this machine's "
     "clock is wrong (the line shows the current time the check used). If only this machine's "
     "clock is off, the devices are not affected.",
     "Check that the computer's date and time are right and run the checker again; if they are, "
     "contact support with this log."},
    {"tls_not_tls", Area::kApi, kTls, "not TLS", kProblem, "plain text on the TLS port",
     "`SSL connect ...: server answered with something that is not TLS`",
     "A secure connection was answered with plain text: a captive portal or proxy that answers "
     "every port with a web page.",
     "Open a web browser on this network: if a login page appears, log in and run the checker "
     "again; otherwise ask the administrator about the proxy in the way."},
    {"tls_broken_off", Area::kApi, kTls, "during the handshake|handshake failed|refused|reset",
     kProblem, "the TLS handshake was broken off",
     "`SSL connect ...: connection closed by the server during the handshake` or `handshake "
     "failed: ...`",
     "The connection opened but the secure handshake was cut: a firewall that filters by the "
     "service's name (SNI), or a server that does not speak TLS as expected.",
     "Your firewall cuts the device's secure connections. Ask the network's administrator to "
     "allow the device's service names (TLS/SSL filtering)."},
    {"tls_stalled", Area::kApi, kTls, "timeout", kProblem, "the TLS handshake got no answer",
     "`TCP connect ... [OK]` then `SSL connect ...: ...: i/o timeout after 15s`",
     "The connection opened but the secure handshake got no answer within 15 seconds: a "
     "firewall that holds the handshake to inspect it, or an overloaded server.",
     "Your firewall holds the device's secure connections. Ask the network's administrator to "
     "allow the device's service names (TLS/SSL inspection)."},
    {"tls_certificate_rejected", Area::kApi, kTls, "certificate verification failed", kProblem,
     "the certificate was rejected", "`SSL connect ...: certificate verification failed: ...`",
     "The certificate presented failed a check other than trust, name or dates (the line says "
     "which): usually a device in between presenting its own.",
     "Something on your network answers secure connections in place of the device's service. "
     "Ask the network's administrator to let these connections through unchanged."},
    {"passed_behind_portal", Area::kFirmware, kBehindPortal, "", kNote,
     "a connect on port 80 passes a portal too",
     "`FIRMWARE ...` / `TCP connect ADDR:80: [OK]` beside a captive portal",
     "A bare TCP connect on port 80 is let through by a captive portal as well, so this pass "
     "does not contradict the portal: the firmware download will not work until the portal is "
     "passed.",
     ""},

    // ---- the run itself
    {"log_file_not_created", Area::kRun, kLogFileError, "", kProblem, "no log file was written",
     "`error: creating log file: open PATH: REASON` before BEGIN",
     "The checker could not create its log file beside itself (the reason is on the line), so "
     "only the console copy exists. The checks themselves ran normally.",
     "The checker cannot save its log in the folder it is in. Unpack it in your home folder, "
     "start it from there, and send the file named on the \"Output written to\" line."},
    {"log_file_incomplete", Area::kRun, kLogFileIncomplete, "", kProblem,
     "the log file is incomplete",
     "`Log file incomplete: NAME: REASON; it holds ...` in place of `Output written to NAME`",
     "The checker could not write its whole report to its log file (the reason is on the line: "
     "a full disk, a file-size limit); the log file is empty or stops where the line says. The "
     "checks themselves ran normally, and the console copy holds the whole report.",
     "The checker's folder has no room for its log. Make room on the disk, or unpack the checker "
     "onto a disk with space, run it again and send the new log; or send the text the window "
     "shows, which holds the whole report."},
    {"run_cut_short", Area::kRun, kRunCut, "", kProblem, "the run was cut short", "no `END` line",
     "The report ends before the run did: it was interrupted, the window was closed, or the "
     "copy is incomplete. The area it stopped in is incomplete, and the areas after it were not "
     "checked.",
     "The check did not finish. Run it again and wait until it shows \"Press enter to exit\" "
     "(a run can take several minutes on a network that drops everything)."},
    {"check_incomplete", Area::kApi, kSectionOpen, "", kIncomplete,
     "the report stops inside this check",
     "a section header without every probe's outcome line after it",
     "The check's section is there, but not every probe it runs has its outcome line: the run "
     "was stopped during a wait (closed, interrupted) or the copy ends there. What is shown is "
     "explained; the rest is unknown.",
     ""},
    {"check_incomplete", Area::kApi, kSectionMissing, "", kIncomplete,
     "a service set's section of this check is missing",
     "a whole run (END) holding this check's section for fewer service sets than it checked",
     "The run went to its end, and it prints this check once for every service set it checks, "
     "but the copy holds fewer: lines were lost on the way (a copy or paste in parts). What is "
     "shown is explained; the rest is unknown.",
     ""},
    {"input_cut", Area::kRun, kInputCut, "", kNote, "the input was longer than a report",
     "a file of more than 4 MiB or 20000 lines",
     "Only the beginning of the input was read: no report is that long.", ""},
    {"text_around_report", Area::kRun, kOutsideReport, "", kNote, "text before or after the report",
     "lines before `BEGIN` (other than the log file's error line) or after the closing lines",
     "The input holds text that is not part of the report (an earlier run's remains, an email "
     "around a pasted copy); it was not read as part of the run.",
     ""},
    {"several_runs", Area::kRun, kManyRuns, "", kNote, "the file holds several runs",
     "more than one `BEGIN` line",
     "The input holds more than one run (an earlier run's file was reused, or a reply quotes an "
     "older run); the newest is explained: by the log file names the runs name, then by how "
     "deeply a reply quotes them, then by version, else the last one.",
     ""},
    {"worse_run_in_input", Area::kRun, kWorseRun, "", kNote,
     "another run in the input shows a problem", "more than one `BEGIN` line, an older run failing",
     "Another run in the input reads worse than the one explained (see the line named). If the "
     "customer changed something between the runs this is expected; otherwise explain that run "
     "on its own.",
     ""},
    {"typed_text", Area::kRun, kStrayText, "", kNote, "text inside the report",
     "a line without a stamp between the report's lines",
     "A line without a stamp inside the report: keys typed during the run, or text pasted in. It "
     "was not read as a line of the report.",
     ""},
    {"other_version", Area::kRun, kForeignVersion, "", kNote, "a report of another version",
     "`BEGIN (version V D)` with a version other than the one this explainer knows",
     "The report comes from another version of the checker, whose wording may differ; lines "
     "this explainer cannot place are shown as unrecognised.",
     ""},
});

}  // namespace

// Gives a one-word key, with underscores instead of blanks, where areaTitle gives wording for
// people. The view points at a string literal, so it stays valid for the whole program and the
// caller has nothing to free.
std::string_view areaId(Area area) {
  switch (area) {
    case Area::kRun:
      return "run";
    case Area::kLocalNetwork:
      return "local_network";
    case Area::kCaptivePortal:
      return "captive_portal";
    case Area::kDns:
      return "dns";
    case Area::kRegion:
      return "region";
    case Area::kTime:
      return "time";
    case Area::kMqtt:
      return "mqtt";
    case Area::kApi:
      return "api";
    case Area::kFirmware:
      return "firmware";
  }
  // Reached only by a value that none of the cases names. The switch has no default label, so a
  // compiler that warns about unhandled enumerators can point here when Area gains one; a default
  // would silence that warning and let "?" reach the output.
  return "?";
}

// The titles are written to stand in the middle of a sentence as well as in a heading:
// conditionText puts them into "the line is the {} check's", and triageMarkdown uses them after
// "## ". That is why they carry no capital except in abbreviations. A change here therefore
// changes the printed guide in both places.
std::string_view areaTitle(Area area) {
  switch (area) {
    case Area::kRun:
      return "the run";
    case Area::kLocalNetwork:
      return "local network";
    case Area::kCaptivePortal:
      return "captive portal";
    case Area::kDns:
      return "DNS";
    case Area::kRegion:
      return "region";
    case Area::kTime:
      return "time";
    case Area::kMqtt:
      return "MQTT";
    // The guide's heading for the kApi group does not come from here: that group also holds the
    // MQTT and firmware rows, so triageMarkdown writes its own heading for it. This title names
    // the API check alone.
    case Area::kApi:
      return "API";
    case Area::kFirmware:
      return "firmware";
  }
  // The same fallback as in areaId: a new Area needs a case in both switches, and a place in the
  // groups of triageMarkdown.
  return "?";
}

// A view of the constant table, valid for the whole program and in the table's own order. Callers
// that sort or filter a copy lose the meaning of that order, because findRule takes the first row
// that fits.
std::span<const Rule> rules() { return kRules; }

// True for the subjects that can turn up in the section of any service, whichever of MQTT, API and
// firmware it is. Their rows are written once, under Area::kApi, and not three times, so a row's
// own area does not tell which service a line belongs to. A new subject of this kind has to be
// added here. kBehindPortal is not in the list: its row concerns port 80 of the firmware check
// alone.
bool perService(Subject subject) {
  return subject == kServiceLookup || subject == kTcp || subject == kTls ||
         subject == kSinkholeConnect || subject == kTrustStoreNote || subject == kSectionOpen ||
         subject == kSectionMissing;
}

namespace {

// `part` found in `cause` from `from` on, blanks in either not compared: where it ends, or npos.
std::size_t findSqueezed(std::string_view cause, std::string_view part, std::size_t from) {
  // Blanks at the front are dropped because the search below looks for a start by comparing the
  // first wanted character. A blank there would tie the match to a blank in the cause, which is
  // what this function is meant to ignore. Pieces cut at a '*' often begin this way: "stopped
  // after * redirects" gives " redirects" as its second piece.
  std::string_view want = part;
  while (!want.empty() && want.front() == ' ') want.remove_prefix(1);
  // A part that is empty or all blanks asks for nothing, so it matches at once and uses up none of
  // the cause. This also covers a '*' at the start or end of an alternative, where one of the
  // pieces is empty. It holds even when `from` is already the end of the cause, where the loop
  // below would not run at all.
  if (want.empty()) return from;
  // Starts are tried from left to right, so the result is the leftmost match. It is also the one
  // that ends first, since each match covers the same non-blank characters; wordsMatch relies on
  // that when it searches for the next piece.
  for (std::size_t start = from; start < cause.size(); ++start) {
    // After the stripping above, the first wanted character is not a blank, so a match starts on a
    // real character of the cause. The comparison is exact: upper and lower case differ, and "No
    // such host" would not match "no such host".
    if (cause[start] != want.front()) continue;
    std::size_t i = start;
    std::size_t j = 0;
    // Two positions move through the cause and the wanted text, each stepping over its own blanks,
    // and only the other characters have to agree. So the part "no A record" is found in "no
    // Arecord" and in "no  A  record" alike. For "no Arecord" at position 0, all ten characters
    // are used and the end returned is 10.
    while (j < want.size() && i < cause.size()) {
      // The wanted text's blanks are skipped first, before the cause is looked at. At a blank that
      // ends the part, this finishes the match without moving `i`, so the end returned lies just
      // behind the last matched character and not behind the blanks that follow it. A blank in a
      // row's words thus demands nothing of the cause: "lookup " is also found in "lookups".
      if (want[j] == ' ') {
        ++j;
      } else if (cause[i] == ' ') {
        // A blank in the cause is passed over even in the middle of a word, so text whose blanks
        // were doubled, or that was split within a word, still matches. The wanted position stays
        // where it is.
        ++i;
      } else if (cause[i] == want[j]) {
        ++i;
        ++j;
      } else {
        // A mismatch gives up this start only. The outer loop goes on with the next character of
        // the cause, not with the place reached, because a match may begin inside the stretch just
        // compared.
        break;
      }
    }
    while (j < want.size() && want[j] == ' ') ++j;
    // The cause can run out while the wanted text has only blanks left: the part "lookup " against
    // a cause that ends in "lookup" stops with `j` on the blank. The loop above moves over such
    // blanks, so this counts as a match. If any other character is left, `j` stays short of the
    // end and the start fails.
    if (j == want.size()) return i;
  }
  // npos cannot be mistaken for a position, so callers compare with it and not with 0: a returned
  // 0 is a real result, the one an empty part gives when searched from the front.
  return std::string_view::npos;
}

}  // namespace

// Tells whether a row's words fit a cause. The words are alternatives separated by '|', of which
// one is enough; within an alternative, '*' separates pieces that must occur in that order with
// anything or nothing between them. Neither character can be escaped, so a word cannot ask for a
// literal bar or star. Each piece is looked for anywhere in the cause, not as a whole word: "code
// 204, got 4" fits any status that begins with 4.
bool wordsMatch(std::string_view words, std::string_view cause) {
  // Rows with no words are chosen by subject and condition alone, so they fit an empty cause too.
  // In the table, such a row takes whatever the rows for its subject above it left over, and a row
  // placed below it for the same subject is reached only if its condition fails.
  if (words.empty()) return true;
  while (true) {
    // Each turn takes the text up to the next bar. With no bar left, `bar` is npos and substr(0,
    // npos) yields the whole rest, so the last alternative needs no case of its own. A doubled or
    // trailing bar makes an empty alternative, which fits every cause, so a row's words must not
    // contain one.
    const std::size_t bar = words.find('|');
    std::string_view alternative = words.substr(0, bar);
    // The place in the cause from which the next piece is searched. It starts again at 0 for each
    // alternative, since the alternatives are independent of each other.
    std::size_t at = 0;
    bool all = true;
    while (all) {
      const std::size_t star = alternative.find('*');
      // The piece before the star is searched from where the previous one ended, so pieces cannot
      // overlap or swap places. Taking the earliest end each time leaves the most text for the
      // pieces that follow, so no backtracking is needed. With no star left, substr takes the
      // whole remainder.
      const std::size_t end = findSqueezed(cause, alternative.substr(0, star), at);
      if (end == std::string_view::npos) {
        // One missing piece rules out the whole alternative, even if the earlier ones were found;
        // the next alternative then gets its turn.
        all = false;
        break;
      }
      // For "stopped after * redirects" and the cause "stopped after 10 redirects", the first
      // piece ends at 13. The second is searched from there, found at 17, and ends at 26.
      at = end;
      // Leaving here keeps `all` true: the piece just found was the last one. This is the only way
      // out of the loop that reports a match.
      if (star == std::string_view::npos) break;
      alternative.remove_prefix(star + 1);
    }
    if (all) return true;
    // The check comes before the bar is removed: with npos, bar + 1 would wrap round to 0, nothing
    // would be removed, and the same alternative would be tried for ever.
    if (bar == std::string_view::npos) return false;
    words.remove_prefix(bar + 1);
  }
}

// Names the fault for one line: the first row of `table` whose subject is the line's, whose words
// fit the cause and whose condition holds. The result points into `table`, so a caller that passes
// its own rows must keep them alive as long as it uses the pointer.
const Rule* findRule(Subject subject, std::string_view cause,
                     const std::function<bool(const When&)>& holds, std::span<const Rule> table) {
  // The order of the rows decides between rows that overlap. "expected code 204, got 403" fits
  // both web_filter ("code 204, got 403") and web_error_status ("code 204, got 4"); the first wins
  // because it stands higher. A row with narrower words must therefore stay above the broader one,
  // or it would never be chosen for those causes.
  for (const Rule& rule : table) {
    // The subject is compared first, so words are matched only for rows about this kind of line.
    // The same cause text can then mean different things: "timeout" is in rows for lookups, probe
    // pages, the time server, TCP and TLS.
    if (rule.subject != subject || !wordsMatch(rule.words, cause)) continue;
    if (rule.when == Condition::kAlways || (holds && holds(rule.when))) return &rule;
  }
  // Null is an ordinary result and means that no row explains the line. Callers have to test for
  // it before they read a field; a subject whose last row has no words and no condition does not
  // get here with the built-in table.
  return nullptr;
}

// Puts a row's condition into words for the printed guide; it does not test anything. The test is
// the `holds` function handed to findRule, so a condition whose meaning changes there needs its
// text changed here as well. Each text has to read on after "; only when ", hence no capital and
// no full stop.
std::string conditionText(const When& when) {
  switch (when.condition) {
    // Empty because a row without a condition has nothing to add. triageMarkdown checks for
    // kAlways itself and leaves out the "; only when" part, so the empty text is not printed.
    case Condition::kAlways:
      return "";
    case Condition::kNoWayOut:
      return "nothing beyond the machine answered";
    case Condition::kWayOut:
      return "something beyond the machine answered";
    // Narrower than kNoWayOut: silence is not enough, the lines must also give the reason. For
    // lookups, dns_not_checked has this condition and stands above dns_unreachable, which shares
    // the words "unreachable" and "no route". When other traffic did get out, the condition fails
    // and the DNS server's own address becomes the fault.
    case Condition::kNoRoute:
      return "nothing beyond the machine answered, and lines say \"network is unreachable\"";
    case Condition::kNoLookupAnswered:
      return "no lookup of the run got an answer";
    // Separates two rows that share the subject kLookup and the word "timeout". When it holds,
    // dns_txt_dropped blames the handling of TXT queries; otherwise the search reaches dns_silent,
    // which blames the server. Their order matters, as dns_silent has no condition and would take
    // both cases if it came first.
    case Condition::kTxtAloneSilent:
      return "the line is the region's TXT lookup, and address lookups were answered";
    // The length of time in this text is only wording: the limit that counts is the one applied by
    // whoever answers the condition, and the two have to be kept equal.
    case Condition::kDnsSlow:
      return "lookups elsewhere answered only after 1 s or more";
    // This alone decides between shared_front_end, a note, and dns_hijack, a problem: both have
    // the subject kOneAddressForAll and no words. One address for all names is harmless if the
    // certificates behind it proved right, so the row with the condition has to come first.
    case Condition::kTlsVerified:
      return "every SSL connect of the run verified";
    // The words of tls_trust_store_broken only show that the cause mentions a trust store after
    // "unknown authority". When this condition fails, the same cause goes on to tls_self_signed or
    // tls_intercepted, whose words it can still fit.
    case Condition::kTrustStoreFaulty:
      return "the trust store part names more than skipped malformed certificates";
    // The comparison of hosts cannot be expressed in a row's words, since they do not know which
    // page was probed. It tells apart failures with the same text: "refused" at another host leads
    // to proxy_down, while at the page's own host the search goes on to rows such as web_refused.
    case Condition::kOtherHost:
      return "the failure names a host other than the probe page's";
    case Condition::kConnectPassed:
      // The only condition that carries areas. `other` is the check whose connect must have
      // passed, and `in` limits the row to lines of one check, with kRun standing for no limit.
      // With `in` kRun and `other` kFirmware the text is "a TCP or SSL connect of the firmware
      // check passed"; with `in` kMqtt it begins "the line is the MQTT check's, and ".
      return fmt::format("{}a TCP or SSL connect of the {} check passed",
                         when.in == Area::kRun
                             ? std::string()
                             : fmt::format("the line is the {} check's, and ", areaTitle(when.in)),
                         areaTitle(when.other));
  }
  // Reached only by a condition without a case above. The guide would then print "; only when "
  // with nothing behind it, so a new Condition needs its text here.
  return "";
}

// Ids are not unique: no_gateway stands on three rows with different words, meanings and advice,
// and captive_portal on three as well. This returns the first of them in table order, which is not
// necessarily the row that matched a line. Code that already holds the pointer from findRule
// should keep it and not look the row up again by id. The built-in table is searched, whatever
// table findRule was given.
const Rule* ruleById(std::string_view id) {
  for (const Rule& rule : kRules) {
    if (rule.id == id) return &rule;
  }
  // Null when no row has this id. The comparison is exact, so a title, or an id with other
  // capitals, is not found.
  return nullptr;
}

// Prints the whole table as Markdown, one section for each group of areas and one line for each
// row. The text depends only on kRules and the wording in this file, with no date or machine
// detail, so repeated calls give the same characters. That is what lets the printed copy be
// compared with it: after any change to a row, a title or a condition's text, the copy has to be
// printed again.
std::string triageMarkdown() {
  std::string out =
      "# Triage guide: what a network-checker report means\n"
      "\n"
      "For support staff reading a customer's report. Each row is a pattern of report lines, "
      "what it means and\n"
      "what to tell the customer. `network-checker-explain REPORT` applies exactly these rows "
      "to a report (see\n"
      "network-checker-explain(1)); lines it cannot place it shows as unrecognised.\n"
      "Without a Linux machine, open `network-checker-explain.html` (in each release archive, "
      "and beside the\n"
      "archives) in any browser and drop the report on it: the same rows, offline.\n"
      "\n"
      "This file is printed from the explainer's table (`network-checker-explain --triage`); a "
      "test fails when\n"
      "the two differ.\n";
  // A bare '|' would end the table cell, even between backticks, and push the rest of the row into
  // the wrong columns, so it is written as "\|". Nothing else is changed: Markdown in the rows,
  // such as their backticks, is meant to take effect. A line break would end the table row, so the
  // texts in kRules must not contain one.
  const auto cell = [](std::string_view text) {
    std::string s;
    for (const char c : text) s += c == '|' ? std::string("\\|") : std::string(1, c);
    return s;
  };
  // The order of the sections in the guide. kMqtt and kFirmware are absent on purpose, since their
  // rows are printed under kApi. Any other area has to be listed, or its rows would be missing
  // from the guide without an error.
  const Area groups[] = {Area::kLocalNetwork, Area::kCaptivePortal, Area::kDns, Area::kRegion,
                         Area::kTime,         Area::kApi,           Area::kRun};
  for (const Area group : groups) {
    const bool services = group == Area::kApi;
    out += fmt::format("\n## {}\n\n", services ? "MQTT, API and firmware" : areaTitle(group));
    // Four columns, which the row format at the end of the loop has to match. The line of dashes
    // is what makes Markdown read the lines as a table.
    out += "| fault | pattern | what it means | tell the customer |\n|---|---|---|---|\n";
    // The full table is walked once for each group, so the rows of a section keep their order from
    // kRules. A reader going down a section thus meets overlapping rows in the order in which
    // findRule tries them.
    for (const Rule& rule : kRules) {
      // The subject is asked as well as the area, so a per-service row would land in the shared
      // section whatever area it was given. The area tests bring in rows whose subject is not per
      // service, such as passed_behind_portal, which belongs to kFirmware.
      const bool serviceRow = perService(rule.subject) || rule.area == Area::kMqtt ||
                              rule.area == Area::kApi || rule.area == Area::kFirmware;
      // Puts each row into one section only: a service row is accepted by the kApi group and
      // turned away by the others, even if its own area is one of them. Without the `!serviceRow`
      // part such a row would be printed twice.
      const bool in = services ? serviceRow : !serviceRow && rule.area == group;
      if (!in) continue;
      // Problems carry no mark, as they are the usual case in the guide. The last branch takes
      // whatever is not named before it, so a new Severity would be printed as "(note)" until it
      // gets a branch of its own.
      const std::string_view kind = rule.severity == kProblem      ? ""
                                    : rule.severity == kNotChecked ? " (not checked)"
                                    : rule.severity == kIncomplete ? " (incomplete)"
                                                                   : " (note)";
      // The words the row matches, as people read them: "a" or "b ... c".
      std::string words;
      // Takes the words apart at the same bars and stars as wordsMatch, so the guide shows what is
      // really compared. A change to that syntax has to be made in both places. The loop has no
      // step of its own; `rest` is shortened at the end of the body.
      for (std::string_view rest = rule.words; !rest.empty();) {
        const std::size_t bar = rest.find('|');
        std::string alternative(rest.substr(0, bar));
        // The search goes on from the place of the star just replaced. This ends because the
        // inserted text holds no star itself.
        for (std::size_t star = alternative.find('*'); star != std::string::npos;
             star = alternative.find('*', star)) {
          // Closes the code span before the dots and opens a new one after them, so the dots are
          // not taken for part of the text to look for. With the outer backticks added below,
          // "unknown authority*(self-signed)" becomes "`unknown authority` ... `(self-signed)`".
          alternative.replace(star, 1, "` ... `");
        }
        // The first alternative only opens a code span, and later ones put " or " in front:
        // "refused|reset" gives "`refused` or `reset`". The bars are gone after the split, so this
        // text needs no escaping by `cell`.
        words += (words.empty() ? "`" : " or `") + alternative + "`";
        // With no bar left the whole rest is removed, which ends the loop. Adding 1 to npos would
        // give 0 and keep the last alternative for ever.
        rest.remove_prefix(bar == std::string_view::npos ? rest.size() : bar + 1);
      }
      // A row without words is recognised by its subject alone, so there is no text to quote and
      // the pattern stands by itself. Otherwise the words follow it: the pattern is an example for
      // the reader, while the words in brackets are what findRule compares.
      std::string pattern = words.empty() ? cell(rule.pattern)
                                          : cell(rule.pattern) + " (the cause holds " + words + ")";
      if (rule.when.condition != Condition::kAlways) {
        pattern += "; only when " + cell(conditionText(rule.when));
      }
      // The id goes in without escaping, so ids must not contain a bar. `pattern` is not passed
      // through `cell` again, because its pieces were escaped as they were added and a second pass
      // would double the backslashes. A row with no advice shows "-", so that an empty cell is not
      // taken for a text that got lost.
      out += fmt::format("| `{}`{}: {} | {} | {} | {} |\n", rule.id, kind, cell(rule.title),
                         pattern, cell(rule.meaning), rule.tell.empty() ? "-" : cell(rule.tell));
    }
  }
  return out;
}

}  // namespace nce
