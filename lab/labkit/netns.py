"""The lab's network: client, gateway and server namespaces joined by veth pairs on
documentation addresses, checked to be isolated before anything is sent."""

import ipaddress
import os
import re
import signal
import subprocess

from .errors import LabError, run

PREFIX = "nclab-"
CLIENT_NET = ipaddress.ip_network("198.51.100.0/24")
SERVER_NET = ipaddress.ip_network("203.0.113.0/24")
# 192.0.2.0/24, the third documentation network, is routed nowhere: a client route to it is a
# static route that sorts before the client's own network in the kernel's route file.
LAB_NETS = [CLIENT_NET, SERVER_NET, ipaddress.ip_network("192.0.2.0/24"),
            ipaddress.ip_network("127.0.0.0/8")]
LAB_NETS6 = [ipaddress.ip_network("2001:db8::/32"), ipaddress.ip_network("fe80::/64"),
             ipaddress.ip_network("ff00::/8"), ipaddress.ip_network("::1/128")]
GATEWAY = "198.51.100.1"
LAB_LINKS = {"lo", "c0", "r0", "r1", "s0"}


def stop(proc, grace=5):
    """Ends a server the lab started (None: none was): TERM, then KILL when it has not exited
    within `grace` seconds; reaped either way."""
    if proc is None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def cleanup_stale():
    """Deletes lab namespaces left behind by lab runs whose process is gone."""
    out = run(["ip", "netns", "list"], check=False).stdout
    for line in out.splitlines():
        name = line.split()[0] if line.split() else ""
        m = re.match(rf"{PREFIX}(\d+)-", name)
        if m and not pid_alive(int(m.group(1))):
            run(["ip", "netns", "del", name], check=False)


class Network:
    """Client, gateway and server namespaces, torn down by close() on every path."""

    seq = 0

    def __init__(self, world):
        Network.seq += 1
        base = f"{PREFIX}{os.getpid()}-{Network.seq}-"
        self.client, self.gateway, self.server = base + "c", base + "g", base + "s"
        self.made = []
        self.world = world
        self.client_link = world.get("client", {}).get("link", "c0")

    def ns(self, name, *cmd):
        return run(["ip", "netns", "exec", name, *cmd])

    def build(self):
        w = self.world
        for name in (self.client, self.gateway, self.server):
            run(["ip", "netns", "add", name])
            self.made.append(name)
            self.ns(name, "sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1",
                    "net.ipv6.conf.default.disable_ipv6=1")
            run(["ip", "-n", name, "link", "set", "lo", "up"])
        self.ns(self.gateway, "sysctl", "-qw", "net.ipv4.ip_forward=1")
        c0 = self.client_link
        run(["ip", "-n", self.client, "link", "add", c0, "type", "veth",
             "peer", "name", "r0", "netns", self.gateway])
        run(["ip", "-n", self.gateway, "link", "add", "r1", "type", "veth",
             "peer", "name", "s0", "netns", self.server])
        # Proxy ARP on r0: a client whose default route names a device and no gateway (PPP,
        # VPN, LTE modems) asks for every address it sends to, and the gateway answers for
        # those it routes. A client with a gateway never asks for an off-link address.
        self.ns(self.gateway, "sysctl", "-qw", "net.ipv4.conf.r0.proxy_arp=1")
        client = w.get("client", {})
        for addr in client.get("addresses", ["198.51.100.10/24"]):
            # An entry may carry more words for `ip addr add`, such as "label c0:1".
            run(["ip", "-n", self.client, "addr", "add", *addr.split(), "dev", c0])
        for addr6 in client.get("addresses6", []):
            self.ns(self.client, "sysctl", "-qw", f"net.ipv6.conf.{c0}.disable_ipv6=0")
            run(["ip", "-n", self.client, "addr", "add", addr6, "dev", c0, "nodad"])
        run(["ip", "-n", self.gateway, "addr", "add", f"{GATEWAY}/24", "dev", "r0"])
        run(["ip", "-n", self.gateway, "addr", "add", "203.0.113.1/24", "dev", "r1"])
        run(["ip", "-n", self.server, "addr", "add", "203.0.113.2/24", "dev", "s0"])
        for addr in sorted(w["servers"]):
            run(["ip", "-n", self.server, "addr", "add", f"{addr}/24", "dev", "s0"])
        for name, link in ((self.client, c0), (self.gateway, "r0"), (self.gateway, "r1"),
                           (self.server, "s0")):
            run(["ip", "-n", name, "link", "set", link, "up"])
        for route in client.get("routes", [["default", "via", GATEWAY]]):
            run(["ip", "-n", self.client, "route", "add", *[c0 if w == "c0" else w for w in route]])
        # Policy routing: `ip rule add` words, such as ["lookup", "100", "pref", "100"].
        for rule in client.get("rules", []):
            run(["ip", "-n", self.client, "rule", "add", *rule])
        run(["ip", "-n", self.server, "route", "add", "default", "via", "203.0.113.1"])
        # A blackhole route drops forwarded packets without any ICMP answer: a silent drop.
        # "ADDR:PORT" ("*:PORT" for every address) drops TCP to that port alone, by a rule
        # that sends those packets to a blackhole.
        for entry in w.get("drop", []):
            addr, _, port = entry.partition(":")
            if not port:
                run(["ip", "-n", self.gateway, "route", "add", "blackhole", f"{addr}/32"])
                continue
            to = [] if addr == "*" else ["to", f"{addr}/32"]
            run(["ip", "-n", self.gateway, "rule", "add", *to, "ipproto", "tcp", "dport", port,
                 "blackhole"])
        # Addresses nobody holds on the server network: the gateway's neighbour lookup fails
        # after one 100 ms probe and it answers ICMP host unreachable, every time (no rate
        # limit; an unreachable route would be limited by the host-wide route error budget).
        if w.get("reject"):
            self.ns(self.gateway, "sysctl", "-qw", "net.ipv4.icmp_ratelimit=0",
                    "net.ipv4.neigh.r1.mcast_solicit=1", "net.ipv4.neigh.r1.retrans_time_ms=100")

    def verify_isolated(self):
        """Fails loudly unless every lab namespace is a namespace of its own whose links and
        routes all stay inside the lab's documentation networks."""
        own = os.readlink("/proc/self/ns/net")
        # The client's end of the lab's veth pair may carry a scenario's name instead of c0.
        links = LAB_LINKS | {self.client_link}
        for name in self.made:
            inner = self.ns(name, "readlink", "/proc/self/ns/net").stdout.strip()
            if not inner or inner == own:
                raise LabError(f"{name} is not a network namespace of its own")
            for line in run(["ip", "-n", name, "-o", "link", "show"]).stdout.splitlines():
                link = line.split(":")[1].strip().split("@")[0]
                if link not in links:
                    raise LabError(f"{name} has a link outside the lab: {link}")
            for family, nets in (("-4", LAB_NETS), ("-6", LAB_NETS6)):
                routes = run(["ip", "-n", name, family, "route", "show", "table", "all"]).stdout
                for line in routes.splitlines():
                    self._check_route(name, line, nets, links)

    @staticmethod
    def _check_route(name, line, nets, links):
        words = line.split()
        # A default route may name a lab link instead of a gateway: it leads nowhere else.
        device = words[words.index("dev") + 1] if "dev" in words[:-1] else None
        if words and words[0] == "default" and "via" not in words and device not in links:
            raise LabError(f"{name}: default route without a lab gateway: {line}")
        for word in words:
            try:
                net = ipaddress.ip_network(word, strict=False)
            except ValueError:
                continue
            if not any(net.version == n.version and net.subnet_of(n) for n in nets):
                raise LabError(f"{name}: route outside the lab: {line}")

    def close(self):
        for name in reversed(self.made):
            run(["ip", "netns", "del", name], check=False)
        self.made = []
