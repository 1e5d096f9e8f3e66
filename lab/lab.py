#!/usr/bin/env python3
"""The network lab: runs the installed network-checker in a small internet of its own.

Each scenario gets three fresh network namespaces (client, gateway, servers) joined by veth
pairs on documentation addresses, the lab's servers (labd) in the server namespace, and its
own copy of the binary in a temporary directory. The binary runs in the client namespace with
the lab's resolv.conf, hosts and CA store bind-mounted over /etc in a private mount namespace,
so it runs as shipped, with its built-in host names. Before anything is sent, every lab
namespace is checked to have no link and no route outside the lab.

    lab.py [--binary PATH] [--labd PATH] [--probes PATH] [--begin "VERSION DATE"] [--keep]
           [--write-docs] [--save-reports DIR] [SCENARIO ...]

What the tool probes (its hosts, pages, section order) comes from the build's probes.json,
beside labd's directory (build/PRESET/probes.json) unless --probes names it.

The scenarios expect the BEGIN line of a test build, which pins its version and date; a
release names its own, given with --begin and then expected in its place.

Exit status: 0 when every scenario passed, 1 when one failed, 77 when the lab cannot run here
(not root and no usable user namespaces); the reason is printed.
"""

import argparse
import datetime
import difflib
import fcntl
import ipaddress
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from pathlib import Path

LAB_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(LAB_DIR.parent / "tools" / "network-checker-explain"))
import check_copies  # noqa: E402  (the explainer on cut runs and mail copies of each report)
SCENARIO_DIR = LAB_DIR / "scenarios"
DOCS_DIR = LAB_DIR.parent / "docs" / "reports"
PREFIX = "nclab-"
# Links planted at the log file's coming names, and what their target holds.
LINK_PLANTS = ("symlink", "hardlink")
LINK_TARGET_TEXT = "not the log\n"
# Other things planted there that the tool must refuse at once: FIFOs (with a reader the lab
# holds, or none) and a file of the lab's under a read lease.
FIFO_PLANTS = ("fifo", "fifo-reader")
LEASE_TEXT = "under a lease\n"
REFUSED_PLANTS = LINK_PLANTS + FIFO_PLANTS + ("lease",)
SKIP = 77
WRITE_DOCS = False
# The BEGIN line the scenarios and example reports hold, and the one expected instead (--begin).
PINNED_BEGIN = "BEGIN (version 1.0.9 2021-02-25)"
RELEASE_BEGIN = None
# With --rss: the peak RSS in KiB of each run of the binary, by scenario (or "scenario.case"),
# measured by GNU time as the binary's parent (a child forked from Python would carry the
# interpreter's pages into the figure).
MEASURE_RSS = False
# With --save-reports DIR: each run's console output goes to DIR/LABEL.txt (LABEL: the
# scenario's name, "NAME.K" for its case K), whether the run passes or not.
SAVE_REPORTS = None
PEAK_RSS_KIB = {}
# Roots that a scenario may run the binary in ("root" in its run options), cached here.
ROOTS_DIR = LAB_DIR.parent / "build" / "lab-roots"
DEBOOTSTRAP_TIMEOUT = 300

CLIENT_NET = ipaddress.ip_network("198.51.100.0/24")
SERVER_NET = ipaddress.ip_network("203.0.113.0/24")
# 192.0.2.0/24, the third documentation network, is routed nowhere: a client route to it is a
# static route that sorts before the client's own network in the kernel's route file.
LAB_NETS = [CLIENT_NET, SERVER_NET, ipaddress.ip_network("192.0.2.0/24"),
            ipaddress.ip_network("127.0.0.0/8")]
LAB_NETS6 = [ipaddress.ip_network("2001:db8::/32"), ipaddress.ip_network("fe80::/64"),
             ipaddress.ip_network("ff00::/8"), ipaddress.ip_network("::1/128")]
GATEWAY = "198.51.100.1"
DNS_ADDR = "203.0.113.53"
LAB_LINKS = {"lo", "c0", "r0", "r1", "s0"}

# Where the lab serves each host the tool probes; the scenarios name these addresses. What the
# tool probes comes from the build (probes.json, read by load_probes): a host it probes that is
# not listed here is served at the next free address of PROBE_POOL, so a new host probed by a
# kind the lab serves (an HTTP page, NTP, a TCP accept, TLS) needs no change here. A new kind
# of probe does: _healthy_servers takes any kind it does not know for a bare TCP accept, and
# labd needs a server that answers it.
LAB_ADDRESSES = {
    "connectivitycheck.gstatic.com": "203.0.113.21",
    "www.google.cn": "203.0.113.22",
    "www.google.com": "203.0.113.23",
    "www.apple.com": "203.0.113.24",
    "login.portal.example": "203.0.113.80",
    "time.lumivane.com": "203.0.113.123",
    "time.lumivane.cn": "203.0.113.124",
    "mqtt.lumivane.com": "203.0.113.31",
    "mqtt-a.lumivane.com": "203.0.113.32",
    "mqtt-b.lumivane.com": "203.0.113.33",
    "mqtt.lumivane.cn": "203.0.113.131",
    "mqtt-a.lumivane.cn": "203.0.113.132",
    "mqtt-b.lumivane.cn": "203.0.113.133",
    "api.lumivane.com": "203.0.113.41",
    "api.lumivane.cn": "203.0.113.141",
    "firmware.lumivane.com": "203.0.113.51",
    "firmware.lumivane.cn": "203.0.113.151",
}
# Inside 203.0.113.0/25, the part of the server network every scenario routes (address-order
# routes no more), so a new probe is reachable in every scenario.
PROBE_POOL = [f"203.0.113.{n}" for n in range(100, 120)]
# The lab's own captive portal: the login page scenarios redirect the probes to.
PORTAL_HOST = "login.portal.example"
PORTAL_PAGE = ("<html><body><h1>Welcome to Harbour Cafe Wi-Fi</h1><form>Log in</form>"
               "</body></html>")

# Filled by load_probes from the build's probes.json:
PROBES = None     # the file as read
ADDRESSES = {}    # every host the tool probes (and the portal) -> its lab address
LAB_NAMES = []    # the service hosts: the names the lab's server certificates hold
SHAPES = {}       # the section headers of a run, in order, for each gating by region
                  # ("sections" in a scenario: global, china, or both for an unknown region)


def default_probes_path(labd):
    """probes.json of the build that made labd (build/PRESET/lab/labd)."""
    return Path(labd).absolute().parent.parent / "probes.json"


def load_probes(path):
    """Reads what the tool probes from the build's probes.json (written by nc_probe_data)."""
    global PROBES, ADDRESSES, LAB_NAMES, SHAPES
    try:
        data = json.loads(Path(path).read_text())
    except (OSError, ValueError) as e:
        raise LabError(f"what the tool probes: {path}: {e}; build the tool first") from e
    hosts = [p["host"] for p in data["captive_probes"]] + [p["host"] for p in data["probes"]]
    addresses = {h: a for h, a in LAB_ADDRESSES.items() if h in hosts or h == PORTAL_HOST}
    free = iter(a for a in PROBE_POOL if a not in LAB_ADDRESSES.values())
    for host in hosts:
        if host not in addresses:
            addresses[host] = next(free)
    names = []
    for service_set in data["service_sets"]:
        for key, value in service_set.items():
            if key not in ("name", "region", "txt_answer"):
                names += value if isinstance(value, list) else [value]
    names += [p["host"] for p in data["probes"] if p["kind"] == "tls"]
    shapes = dict(data["sections"])
    shapes["both"] = shapes.pop("every_set")
    PROBES, ADDRESSES, LAB_NAMES, SHAPES = data, addresses, list(dict.fromkeys(names)), shapes


def _captive_page(probe):
    """A page that passes the probe's check: the contents it looks for, of its length."""
    contents, length = probe["contents"], probe["length"]
    page = (f"<HTML><HEAD><TITLE>{contents}</TITLE></HEAD><BODY>{contents}</BODY></HTML>"
            if contents else "")
    if length is not None:
        page = (page if len(page) <= length else contents or "")[:length].ljust(length)
    return page


def _healthy_servers(probes):
    """Address -> labd servers answering every probe at that address as a healthy network
    would: HTTP pages, NTP, and TLS with the lab's good certificate (which takes a plain TCP
    connect as well) or a bare TCP accept."""
    ports = {}
    for probe in probes:
        kinds = ports.setdefault(ADDRESSES[probe["host"]], {}).setdefault(probe["port"], set())
        kinds.add(probe["kind"])
    servers = {}
    for addr, by_port in ports.items():
        for port, kinds in by_port.items():
            if "ntp" in kinds:
                spec = "ntp healthy"
            elif "http" in kinds:
                spec = f"http {port}"
            elif "tls" in kinds:
                spec = f"tls {port} good"
            else:
                spec = f"tcp {port} accept"
            servers.setdefault(addr, []).append(spec)
    return servers


# The healthy internet every scenario starts from. Scenarios replace parts of it.
def default_world():
    if PROBES is None:
        raise LabError("what the tool probes is not loaded (load_probes)")
    dns = {name: {"a": [addr]} for name, addr in ADDRESSES.items()}
    dns[PROBES["region_txt_name"]] = {"txt": [[PROBES["service_sets"][0]["txt_answer"]]]}
    routes = [[p["host"], p["path"], "respond", str(p["code"]), "-", _captive_page(p)]
              for p in PROBES["captive_probes"]]
    routes.append([PORTAL_HOST, "*", "respond", "200", "-", PORTAL_PAGE])
    servers = {DNS_ADDR: ["dns"]}
    servers[ADDRESSES[PORTAL_HOST]] = ["http 80"]
    servers.update(_healthy_servers(PROBES["probes"]))
    return {"dns": dns, "routes": routes, "servers": servers}


class LabError(Exception):
    """The lab itself could not be built or is unsafe: a loud failure, never a skip."""


def run(cmd, check=True, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if check and r.returncode != 0:
        raise LabError(f"{' '.join(cmd)}: exit {r.returncode}: {r.stderr.strip()}")
    return r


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


# ---- certificates ------------------------------------------------------------------------

CA_CONF = """[ca]
default_ca = lab
[lab]
dir = {dir}
database = {dir}/index.txt
serial = {dir}/serial
new_certs_dir = {dir}/issued
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
[any]
commonName = supplied
[leaf]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
"""


def make_certs(d):
    """The lab CA, a rogue CA the client does not trust, and the server certificates."""
    d.mkdir()
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]

    def ca(name, cn):
        run(["openssl", "req", "-x509", *ec, "-keyout", str(d / f"{name}.key"),
             "-out", str(d / f"{name}.pem"), "-days", "3650", "-sha256", "-subj", f"/CN={cn}",
             "-addext", "basicConstraints=critical,CA:true",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        cd = d / f"{name}-db"
        (cd / "issued").mkdir(parents=True)
        (cd / "index.txt").write_text("")
        (cd / "serial").write_text("1000\n")
        (cd / "ca.conf").write_text(CA_CONF.format(dir=cd))

    def leaf(name, issuer, names, start=None, end=None):
        san = ",".join(f"DNS:{n}" for n in names)
        cn = names[0] if len(names) == 1 else "Lumivane services"
        run(["openssl", "req", "-new", *ec, "-keyout", str(d / f"{name}.key"),
             "-out", str(d / f"{name}.csr"), "-subj", f"/CN={cn}",
             "-addext", f"subjectAltName={san}"])
        dates = (["-startdate", start, "-enddate", end] if start else ["-days", "365"])
        run(["openssl", "ca", "-batch", "-notext", "-config", str(d / f"{issuer}-db/ca.conf"),
             "-extensions", "leaf", "-cert", str(d / f"{issuer}.pem"),
             "-keyfile", str(d / f"{issuer}.key"), "-in", str(d / f"{name}.csr"),
             "-out", str(d / f"{name}.pem"), *dates])

    ca("lab-ca", "Lab Root CA")
    ca("rogue-ca", "Inspecting Firewall CA")
    leaf("good", "lab-ca", LAB_NAMES)
    leaf("wrong-name", "lab-ca", ["wrong.example.net"])
    leaf("expired", "lab-ca", LAB_NAMES, "20200101000000Z", "20200201000000Z")
    leaf("untrusted", "rogue-ca", LAB_NAMES)
    run(["openssl", "req", "-x509", *ec, "-keyout", str(d / "self-signed.key"),
         "-out", str(d / "self-signed.pem"), "-days", "365", "-sha256",
         "-subj", "/CN=Lumivane services", "-addext", "subjectAltName=" +
         ",".join(f"DNS:{n}" for n in LAB_NAMES)])


# A PEM block that decodes to no certificate ("Not a certificate"), as a hand-edited or
# truncated bundle holds.
MALFORMED_PEM = "-----BEGIN CERTIFICATE-----\nTm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n"


def make_etc(d, certs, resolv_extra, nameservers=(DNS_ADDR,), trust="hashed"):
    """resolv.conf, hosts and an ssl/ tree that trusts the lab CA alone: hashed (the CA under
    its subject hash beside the bundle, as Debian lays it out) or bundle-only (the bundle file
    alone, no hash links, as several other distributions ship it) or none (an empty certificate
    directory, as on a minimal image without the CA certificates), or malformed (hashed, with a
    block that is no certificate in the bundle before the lab CA)."""
    d.mkdir()
    (d / "resolv.conf").write_text("".join(f"nameserver {a}\n" for a in nameservers) +
                                   resolv_extra)
    (d / "hosts").write_text("127.0.0.1\tlocalhost\n")
    ssl = d / "ssl"
    (ssl / "certs").mkdir(parents=True)
    (ssl / "private").mkdir()
    shutil.copy("/etc/ssl/openssl.cnf", ssl / "openssl.cnf")
    if trust == "none":
        return
    shutil.copy(certs / "lab-ca.pem", ssl / "certs" / "ca-certificates.crt")
    if trust == "malformed":
        (ssl / "certs" / "ca-certificates.crt").write_text(
            MALFORMED_PEM + (certs / "lab-ca.pem").read_text())
    if trust == "bundle-only":
        return
    shutil.copy(certs / "lab-ca.pem", ssl / "certs" / "lab-ca.pem")
    h = run(["openssl", "x509", "-noout", "-subject_hash", "-in", str(certs / "lab-ca.pem")])
    os.symlink("lab-ca.pem", ssl / "certs" / f"{h.stdout.strip()}.0")


# ---- other roots --------------------------------------------------------------------------

def is_static(path):
    """True when the ELF executable at `path` names no program interpreter: it needs no shared
    library, so it can run in a root that holds nothing else."""
    with open(path, "rb") as f:
        head = f.read(64)
        if len(head) < 64 or head[:4] != b"\x7fELF" or head[4] != 2:
            return False
        phoff = int.from_bytes(head[32:40], "little")
        phentsize = int.from_bytes(head[54:56], "little")
        phnum = int.from_bytes(head[56:58], "little")
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    PT_INTERP = 3
    return all(int.from_bytes(table[k * phentsize:k * phentsize + 4], "little") != PT_INTERP
               for k in range(phnum))


def minimal_root(root, etc):
    """A root holding nothing but a mount point for /proc, resolv.conf, hosts and a trust store
    laid out as on Fedora and RHEL: the bundle under /etc/pki/tls/certs/, no /etc/ssl and no
    /usr/lib/ssl. The binary goes into /opt/network-checker/."""
    (root / "proc").mkdir(parents=True)
    (root / "etc" / "pki" / "tls" / "certs").mkdir(parents=True)
    shutil.copy(etc / "resolv.conf", root / "etc" / "resolv.conf")
    shutil.copy(etc / "hosts", root / "etc" / "hosts")
    shutil.copy(etc / "ssl" / "certs" / "lab-ca.pem",
                root / "etc" / "pki" / "tls" / "certs" / "ca-bundle.crt")
    (root / "opt" / "network-checker").mkdir(parents=True)


def debian_mirror():
    """The URI of the machine's own apt entry for its Debian release (the main archive, not
    its updates or security suites), or None."""
    release = ""
    for line in Path("/etc/os-release").read_text().splitlines():
        if line.startswith("VERSION_CODENAME="):
            release = line.split("=", 1)[1].strip().strip('"')
    if not release:
        return None
    apt = Path("/etc/apt")
    for f in [apt / "sources.list", *sorted((apt / "sources.list.d").glob("*.list"))]:
        if not f.is_file():
            continue
        for line in f.read_text().splitlines():
            words = re.sub(r"\[[^]]*\]", "", line).split()
            if len(words) >= 3 and words[0] == "deb" and words[2] == release:
                return words[1]
    for f in sorted((apt / "sources.list.d").glob("*.sources")):
        for stanza in re.split(r"\n\s*\n", f.read_text()):
            fields = {}
            for line in stanza.splitlines():
                if ":" in line and not line.startswith("#"):
                    key, value = line.split(":", 1)
                    fields[key.strip()] = value.split()
            if ("deb" in fields.get("Types", []) and release in fields.get("Suites", [])
                    and fields.get("Enabled", ["yes"]) != ["no"] and fields.get("URIs")):
                return fields["URIs"][0]
    return None


def bullseye_root():
    """A Debian 11 root (debootstrap --variant=minbase bullseye from the machine's own Debian
    mirror), made once and cached under build/lab-roots. Returns (root, None), or (None, the
    reason it cannot be had)."""
    root = ROOTS_DIR / "bullseye"
    if (root / ".complete").exists():
        return _mount_points(root), None
    if os.environ.get("NCLAB_USERNS"):
        return None, "making a Debian 11 root with debootstrap needs real root"
    if shutil.which("debootstrap") is None:
        return None, "debootstrap is not installed (scripts/install-deps.sh)"
    mirror = debian_mirror()
    if mirror is None:
        return None, "the machine's apt sources name no Debian mirror"
    tmp = ROOTS_DIR / "bullseye.tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    ROOTS_DIR.mkdir(parents=True, exist_ok=True)
    print("lab: making a Debian 11 root with debootstrap from the machine's Debian mirror",
          flush=True)
    try:
        r = subprocess.run(["debootstrap", "--variant=minbase", "bullseye", str(tmp), mirror],
                           capture_output=True, text=True, timeout=DEBOOTSTRAP_TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, f"debootstrap did not finish within {DEBOOTSTRAP_TIMEOUT} s"
    if r.returncode != 0:
        last = (r.stdout + r.stderr).strip().splitlines()[-1:] or ["no output"]
        return None, f"debootstrap failed (exit {r.returncode}): {last[0]}"
    version = (tmp / "etc" / "debian_version").read_text().strip()
    if not version.startswith("11."):
        return None, f"debootstrap made Debian {version}, not Debian 11"
    (tmp / ".complete").write_text(version + "\n")
    shutil.rmtree(root, ignore_errors=True)
    tmp.rename(root)
    return _mount_points(root), None


def _mount_points(root):
    """What the lab's files are bind-mounted onto in a Debian root."""
    (root / "opt" / "network-checker").mkdir(parents=True, exist_ok=True)
    (root / "etc" / "ssl").mkdir(exist_ok=True)
    for name in ("resolv.conf", "hosts"):
        (root / "etc" / name).touch()
    return root


# ---- the network -------------------------------------------------------------------------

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


# ---- the servers -------------------------------------------------------------------------

def pct(token):
    """Encodes a labd config token: every byte outside a safe set as %XX."""
    out = []
    for b in str(token).encode():
        ch = chr(b)
        out.append(ch if (ch.isalnum() and b < 128) or ch in "-._/:*" else f"%{b:02X}")
    return "".join(out) if out else "%-"  # labd reads "%-" as the empty token


def labd_config(world, certs):
    lines = []

    def line(*tokens):
        lines.append(" ".join(pct(t) for t in tokens))

    for addr, specs in world["servers"].items():
        for spec in specs:
            w = spec.split()
            if w[0] == "tls":
                line("tls", addr, w[1], certs / f"{w[2]}.pem", certs / f"{w[2]}.key")
            elif w[0] == "dns":
                line("dns", addr, *w[1:])
            else:
                line(w[0], addr, *w[1:])
    for name, rec in world["dns"].items():
        if rec is None:
            continue
        for a in rec.get("a", []):
            line("a", name, a)
        for a in rec.get("aaaa", []):
            line("aaaa", name, a)
        for txt in rec.get("txt", []):
            line("txt", name, *([txt] if isinstance(txt, str) else txt))
        if "rcode" in rec:
            line("rcode", name, rec["rcode"])
        if rec.get("silent"):
            line("silent", name)
    for route in world["routes"]:
        line("route", *route)
    return "\n".join(lines) + "\n"


# ---- expected reports --------------------------------------------------------------------

STAMP_RE = re.compile(r"^(?:(\d+)d (\d\d):(\d\d):(\d\d)\.(\d{3}) |([ \d]\d):(\d\d):(\d\d)\.(\d{3}) "
                      r"|([ \d]\d):(\d\d)\.(\d{3}) |   ([ \d]\d)\.(\d{3}) )")
LOGNAME_RE = r"lumivane-network-checker-\d{4}-\d{6}Z\.log"


def stamp_text(ms):
    """The stamp that a correct printer writes for `ms` milliseconds."""
    d, rest = divmod(ms, 86400000)
    h, rest = divmod(rest, 3600000)
    m, rest = divmod(rest, 60000)
    s, milli = divmod(rest, 1000)
    if d > 0:
        return f"{d}d {h:02d}:{m:02d}:{s:02d}.{milli:03d} "
    if h > 0:
        return f"{h:2d}:{m:02d}:{s:02d}.{milli:03d} "
    if m > 0:
        return f"{m:2d}:{s:02d}.{milli:03d} "
    return f"   {s:2d}.{milli:03d} "


def split_stamp(line):
    """(milliseconds, message) for a stamped line, (None, line) otherwise."""
    m = STAMP_RE.match(line)
    if not m:
        return None, line
    g = [int(x) if x and x.strip() else 0 for x in m.groups()]
    if m.group(1) is not None:
        ms = (((g[0] * 24 + g[1]) * 60 + g[2]) * 60 + g[3]) * 1000 + g[4]
    elif m.group(6) is not None:
        ms = ((g[5] * 60 + g[6]) * 60 + g[7]) * 1000 + g[8]
    elif m.group(10) is not None:
        ms = (g[9] * 60 + g[10]) * 1000 + g[11]
    else:
        ms = g[12] * 1000 + g[13]
    return ms, line[m.end():]


def escaped(text):
    """Local text as the tool prints it: every byte outside printable ASCII as \\xNN, the
    backslash doubled."""
    out = []
    for b in os.fsencode(text):
        out.append("\\\\" if b == 0x5C else chr(b) if 0x20 <= b <= 0x7E else f"\\x{b:02x}")
    return "".join(out)


def pattern(text, subst):
    out, pos = [], 0
    for m in re.finditer(r"\{(ANY|ERR|LOGNAME|DIR)\}", text):
        out.append(re.escape(text[pos:m.start()]))
        out.append(subst[m.group(1)])
        pos = m.end()
    out.append(re.escape(text[pos:]))
    return re.compile("".join(out), re.S)


def parse_expected(text, subst):
    """Lines of an expected report: "@ MESSAGE" is a stamped report line, "..." any number of
    lines, anything else a line without a stamp. Placeholders: {ANY} any text, {ERR} any text
    but "[OK]", {LOGNAME} a log file name, {DIR} the binary's directory. Each line becomes
    (kind, pattern, the line as written): kind "stamped", "plain" or "any" for "..."."""
    out = []
    for line in text.split("\n")[:-1] if text.endswith("\n") else text.split("\n"):
        if line == "...":
            out.append(("any", None, line))
        elif line == "@" or line.startswith("@ "):
            out.append(("stamped", pattern(line[2:], subst), line))
        else:
            out.append(("plain", pattern(line, subst), line))
    return out


def first_difference(expected, actual):
    """None when the report lines `actual` ((ms or None, message) pairs) match `expected`, else
    where the report first departs from it: (the index of the furthest expected line any way of
    matching reached, the indices of the report lines it was held against). That index is
    len(expected) when the report goes on after the last expected line; a report index of
    len(actual) stands for the report's end."""
    memo = {}
    tried = {}

    def go(i, j):
        if (i, j) in memo:
            return memo[(i, j)]
        tried.setdefault(i, set()).add(j)
        if i == len(expected):
            ok = j == len(actual)
        else:
            kind, pat = expected[i][0], expected[i][1]
            if kind == "any":
                ok = any(go(i + 1, k) for k in range(j, len(actual) + 1))
            elif j < len(actual):
                ms, msg = actual[j]
                ok = ((kind == "stamped") == (ms is not None)) and pat.fullmatch(msg) is not None
                ok = ok and go(i + 1, j + 1)
            else:
                ok = False
        memo[(i, j)] = ok
        return ok

    if go(0, 0):
        return None
    # A "..." always hands on to the line after it, so the furthest line reached is a real one
    # (or the end of the expected lines).
    furthest = max(tried)
    return furthest, sorted(tried[furthest])


def match_lines(expected, actual):
    """The index of the first expected line that cannot be matched, or None."""
    diff = first_difference(expected, actual)
    return None if diff is None else diff[0]


def describe_difference(diff, expected, lines):
    """The failure message for a difference: the expected line as the scenario writes it, with
    its number in the expected lines, and the report line that differs, with its number in the
    report (`lines`: the report's lines as printed). Where a "..." let the expected line be
    looked for on several report lines, the closest of them is shown."""
    i, tried = diff
    if i == len(expected):
        j = tried[0]
        return (f"report differs from the expected one: line {j + 1} comes after the last "
                f"expected line\n  report line {j + 1}: {lines[j]!r}")
    head = (f"report differs from the expected one:\n"
            f"  expected line {i + 1}: {expected[i][2]!r}\n")
    inside = [j for j in tried if j < len(lines)]
    if not inside:
        return head + f"  the report ends after line {len(lines)}"
    if len(tried) == 1:
        j = tried[0]
        return head + f"  report line {j + 1}: {lines[j]!r}"
    # Held against several lines: name the span, and the line most like the expected one.
    want = expected[i][2][2:] if expected[i][0] == "stamped" else expected[i][2]
    j = max(inside, key=lambda k: difflib.SequenceMatcher(
        None, want, split_stamp(lines[k])[1]).ratio())
    end = "the report's end" if tried[-1] >= len(lines) else f"line {tried[-1] + 1}"
    return head + (f"  no report line from line {inside[0] + 1} to {end} matches it; the "
                   f"closest, report line {j + 1}: {lines[j]!r}")


def strip_stamps(text):
    lines = []
    for line in text.split("\n"):
        ms, msg = split_stamp(line)
        line = ("@ " + msg) if ms is not None else line
        line = re.sub(LOGNAME_RE, "lumivane-network-checker-MMDD-HHMMSSZ.log", line)
        # The client's source ports are the system's choice and differ from run to run.
        lines.append(re.sub(r"(198\.51\.100\.\d+):\d+", r"\1:PORT", line))
    return "\n".join(lines)


# ---- one scenario ------------------------------------------------------------------------

class Failure(Exception):
    pass


def merge_world(scn):
    world = default_world()
    if scn.get("dns_replace"):
        world["dns"] = {}
    for name, rec in scn.get("dns", {}).items():
        world["dns"][name] = rec
    world["routes"] = [list(map(str, r)) for r in scn.get("routes", [])] + world["routes"]
    for addr, specs in scn.get("servers", {}).items():
        if specs is None:
            world["servers"].pop(addr, None)
        else:
            world["servers"][addr] = specs
    world["drop"] = scn.get("drop", [])
    world["reject"] = scn.get("reject", [])
    world["client"] = scn.get("client", {})
    return world


def log_names_near(start, seconds):
    now = start
    names = []
    for k in range(-1, seconds):
        t = now + datetime.timedelta(seconds=k)
        names.append(f"lumivane-network-checker-{t:%m%d-%H%M%S}Z.log")
    return names


class Run:
    def __init__(self, proc, stdout=None, hold=None):
        """`stdout`: the console's read end when it is not proc.stdout; `hold`: a callable the
        console's reader waits on before it reads anything (a console full for a moment)."""
        self.proc = proc
        self.out = bytearray()
        self.err = bytearray()
        self.lock = threading.Lock()
        self.readers = [
            threading.Thread(target=self._pump, args=(stdout or proc.stdout, self.out, hold)),
            threading.Thread(target=self._pump, args=(proc.stderr, self.err, None))]
        for t in self.readers:
            t.start()

    def _pump(self, stream, buf, hold):
        if stream is None:
            return
        if hold:
            hold()
        for chunk in iter(lambda: stream.read1(65536), b""):
            with self.lock:
                buf.extend(chunk)

    def stdout_text(self):
        with self.lock:
            return self.out.decode("utf-8", "replace")

    def finish(self, timeout):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure(f"the binary did not exit within {timeout} s")
        finally:
            for t in self.readers:
                t.join()


def run_scenario(name, args, work):
    """Runs a scenario, or each of its cases: a case replaces top-level fields of the scenario
    (its own "expect" lines, servers, records...) and runs the binary once. A case that cannot
    run here is skipped and the others still run: the scenario fails when one of them failed,
    is skipped when one was skipped and none failed, and passes otherwise."""
    scn = json.loads((SCENARIO_DIR / f"{name}.json").read_text())
    expected_file = SCENARIO_DIR / f"{name}.expected"
    if "expect" not in scn and expected_file.exists():
        scn["expect"] = expected_file.read_text()
    cases = scn.pop("cases", None)
    if cases is None:
        return run_case(name, scn, args, work)
    failures, skips, reports = [], [], []
    for k, case in enumerate(cases):
        label = f"{name}.{k + 1}"
        title = f"case {case.get('name', label)}"
        try:
            verdict, why = run_case(label, {**scn, **case}, args, work)
        except Failure as e:
            failures.append(f"{title}: {e}")
            continue
        if verdict == "skip":
            skips.append(f"{title}: {why}")
        else:
            reports.append(f"--- {title}\n{why}")
    if failures:
        raise Failure("\n".join(failures + [f"skipped {s}" for s in skips]))
    if skips:
        return "skip", "; ".join(skips)
    return "pass", "".join(reports)


SYSTEM_LOOKUP = """
import socket, sys, time
t = time.monotonic()
try:
    socket.getaddrinfo(sys.argv[1], None, socket.AF_INET)
except OSError:
    pass
print(time.monotonic() - t)
"""


def with_system_gap(scn, net, mounts):
    """The scenario with one more gap: the time getaddrinfo takes for the same name in the
    client namespace, with the same resolv.conf and hosts. The tool's lookup must take at least
    the configuration's nominal total (`nominal`: what its time-outs add up to; never less, it
    must not give up before the system would) and at most 0.1 s more than getaddrinfo took.
    The lower bound is not getaddrinfo's measured time: that carries its own scheduling delay
    on a loaded machine."""
    want = scn["system_lookup"]
    script = " && ".join(mounts + [f"exec python3 -c '{SYSTEM_LOOKUP}' {want['name']}"])
    took = float(net.ns(net.client, "sh", "-c", script).stdout.strip())
    gap = {"line": want["line"], "min": want["nominal"], "max": took + 0.1}
    return {**scn, "gaps": scn.get("gaps", []) + [gap]}


class Setup:
    """The files of one run, made before any namespace exists: the scenario's directory (its
    /etc files, labd's config and log), the directory the binary is copied into, the directory
    it is started from, and the root it runs in (None: the machine's own, with the lab's /etc
    files mounted over it)."""

    def __init__(self, scn, sdir, exe_dir, cwd, root, root_kind):
        self.scn = scn
        self.opts = scn.get("run", {})
        self.world = merge_world(scn)
        self.sdir = sdir
        self.exe_dir = exe_dir
        self.exe = exe_dir / "network-checker"
        self.cwd = cwd
        self.root = root
        self.root_kind = root_kind


def skip_reason(scn, args):
    """Why this machine cannot run the scenario, or None."""
    opts = scn.get("run", {})
    if (opts.get("user") == "nobody" or opts.get("plant_as")) and os.environ.get("NCLAB_USERNS"):
        return "another user's process or file needs real root, not a user namespace"
    if opts.get("root") and not is_static(args.binary):
        return (f"{args.binary} is dynamically linked: a root without its shared "
                "libraries cannot run it (this scenario is for the static build)")
    return None


def set_up(name, scn, args, work):
    """Makes the files of one run under work/name. Returns (Setup, None), or (None, the reason
    the run is skipped on this machine)."""
    why = skip_reason(scn, args)
    if why:
        return None, why
    opts = scn.get("run", {})
    root_kind = opts.get("root")
    root = None
    if root_kind == "debian11":
        root, why = bullseye_root()
        if root is None:
            return None, f"no Debian 11 root: {why}"

    certs = work / "certs"
    if not certs.exists():
        make_certs(certs)
    sdir = work / name
    sdir.mkdir()
    make_etc(sdir / "etc", certs, scn.get("resolv", ""),
             scn.get("nameservers", [DNS_ADDR]), scn.get("trust", "hashed"))
    exe_dir = sdir / opts.get("exe_dir", "bin")
    if root_kind == "minimal":
        root = sdir / "root"
        minimal_root(root, sdir / "etc")
        exe_dir = root / "opt" / "network-checker"
    exe_dir.mkdir(exist_ok=True)
    if "fs_free" in opts:
        # run "fs_free": the binary's directory is a file system of its own (tmpfs, which counts
        # 4096-byte pages) with that many bytes left once the binary is in it: a full device
        # for the log file. Unmounted by release().
        pages = -(-Path(args.binary).stat().st_size // 4096)
        run(["mount", "-t", "tmpfs", "-o", f"size={pages * 4096 + opts['fs_free']},mode=0755",
             "nclab-full", str(exe_dir)])
    exe_dir.chmod(0o755)
    sdir.chmod(0o755)
    work.chmod(0o755)
    try:
        shutil.copy2(args.binary, exe_dir / "network-checker")
    except OSError:
        release(exe_dir, opts)
        raise
    other = sdir / "elsewhere"
    other.mkdir()
    cwd = exe_dir if opts.get("cwd") == "exe" or scn.get("doc") else other
    setup = Setup(scn, sdir, exe_dir, cwd, root, root_kind)
    (sdir / "labd.conf").write_text(labd_config(setup.world, certs))
    return setup, None


def release(exe_dir, opts):
    """Unmounts the binary's own file system (run "fs_free"), if the run has one."""
    if "fs_free" in opts:
        run(["umount", str(exe_dir)], check=False)


class LabNetwork:
    """The scenario's namespaces, checked to be isolated, with labd serving in the server
    namespace; both torn down when the block ends, on every path."""

    def __init__(self, setup, labd_path):
        self.setup = setup
        self.labd_path = labd_path
        self.net = Network(setup.world)
        self.labd = None
        self.local = None  # labd in the client namespace (client "listen")
        self.labd_log = None

    def __enter__(self):
        sdir = self.setup.sdir
        self.labd_log = open(sdir / "labd.log", "wb")
        try:
            self.net.build()
            self.net.verify_isolated()
            self.labd = subprocess.Popen(["ip", "netns", "exec", self.net.server,
                                          str(self.labd_path), str(sdir / "labd.conf")],
                                         stdout=subprocess.PIPE, stderr=self.labd_log)
            if self.labd.stdout.readline() != b"ready\n":
                raise LabError("labd did not start: " + (sdir / "labd.log").read_text())
            # client "listen": ports on which the client machine itself accepts TCP
            # connections (and closes them at once), on every address it has.
            ports = self.setup.world["client"].get("listen", [])
            if ports:
                (sdir / "listen.conf").write_text(
                    "".join(f"tcp 0.0.0.0 {int(port)} accept\n" for port in ports))
                self.local = subprocess.Popen(["ip", "netns", "exec", self.net.client,
                                               str(self.labd_path), str(sdir / "listen.conf")],
                                              stdout=subprocess.PIPE, stderr=self.labd_log)
                if self.local.stdout.readline() != b"ready\n":
                    raise LabError("the client's listener did not start: " +
                                   (sdir / "labd.log").read_text())
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self.net

    def __exit__(self, *exc):
        for server in (self.local, self.labd):
            if server is None:
                continue
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        self.labd = self.local = None
        if self.labd_log is not None:
            self.labd_log.close()
            self.labd_log = None
        self.net.close()
        return False


def plant_log_names(setup, held):
    """Files planted at the names the log file may take in the next seconds (run "plant");
    returns {name: what the planted name leads to}. Descriptors the lab must hold during the
    run (FIFO readers, leases) go into `held`."""
    opts, sdir, exe_dir = setup.opts, setup.sdir, setup.exe_dir
    planted = {}
    kind = opts.get("plant")
    if not kind:
        return planted
    start = datetime.datetime.now(datetime.timezone.utc)
    for n in log_names_near(start, 20):
        if kind in LINK_PLANTS:
            target = sdir / f"target-{n}"
            target.write_text(LINK_TARGET_TEXT)
            (os.symlink if kind == "symlink" else os.link)(target, exe_dir / n)
            planted[n] = target
        elif kind in FIFO_PLANTS:
            os.mkfifo(exe_dir / n, 0o666)
            if kind == "fifo-reader":
                held.append(os.open(exe_dir / n, os.O_RDONLY | os.O_NONBLOCK))
            planted[n] = exe_dir / n
        elif kind == "lease":
            # The kernel tells the lease holder (the lab) of a break by SIGIO.
            signal.signal(signal.SIGIO, lambda *_: None)
            (exe_dir / n).write_text(LEASE_TEXT)
            fd = os.open(exe_dir / n, os.O_RDONLY)
            held.append(fd)
            fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_RDLCK)
            planted[n] = exe_dir / n
        else:
            (exe_dir / n).write_text(kind)
            planted[n] = exe_dir / n
        if opts.get("plant_as") == "nobody":
            os.chown(exe_dir / n, 65534, 65534)
            (exe_dir / n).chmod(0o666)
    return planted


def etc_mounts(files, scratch):
    """Shell commands that bind each of `files` ({name in /etc: the lab's file or directory})
    over /etc/NAME, in the mount namespace of the shell that runs them. A name the machine's
    /etc lacks (a minimal Debian 12 root has no /etc/hosts) first gets its mount point on an
    overlay of /etc whose changes live in `scratch`: the machine's own /etc is never written."""
    missing = [n for n in files if not os.path.lexists(f"/etc/{n}")]
    cmds = []
    if missing:
        upper, work = Path(scratch) / "upper", Path(scratch) / "work"
        upper.mkdir(parents=True, exist_ok=True)
        work.mkdir(parents=True, exist_ok=True)
        cmds.append(f"mount -t overlay overlay -o lowerdir=/etc,upperdir={upper},workdir={work} "
                    "/etc")
        cmds += [(f"mkdir /etc/{n}" if Path(files[n]).is_dir() else f"touch /etc/{n}")
                 for n in missing]
    return cmds + [f"mount --bind {src} /etc/{n}" for n, src in files.items()]


def launch_script(setup, scn, net):
    """The shell script that starts the binary in the client namespace: the lab's /etc files
    mounted, the binary's root and user, its directory, umask and file-size limit. Returns
    (script, scn): a "system_lookup" is measured here, with the same mounts, and becomes one
    more gap of the returned scenario."""
    opts, sdir, exe_dir, cwd, root = setup.opts, setup.sdir, setup.exe_dir, setup.cwd, setup.root
    mounts = etc_mounts({n: f"{sdir}/etc/{n}" for n in ("resolv.conf", "hosts", "ssl")},
                        sdir / "etc-overlay")
    q = shlex.quote  # a scenario's directory name may hold any byte but '/'
    if opts.get("readonly"):
        mounts += [f"mount --bind {q(str(exe_dir))} {q(str(exe_dir))}",
                   f"mount -o remount,bind,ro {q(str(exe_dir))}"]
    if "system_lookup" in scn:
        scn = with_system_gap(scn, net, mounts)
    command = "./network-checker" if cwd == exe_dir else q(str(setup.exe))
    if root is not None:
        # The binary runs with `root` as its /, which sees the lab's /etc files and its
        # own directory as /opt/network-checker.
        if setup.root_kind == "debian11":
            mounts = [f"mount --bind {sdir}/etc/resolv.conf {root}/etc/resolv.conf",
                      f"mount --bind {sdir}/etc/hosts {root}/etc/hosts",
                      f"mount --bind {sdir}/etc/ssl {root}/etc/ssl",
                      f"mount --bind {exe_dir} {root}/opt/network-checker"]
        else:
            mounts = []
        mounts.append(f"mount --rbind /proc {root}/proc")
        inner = "/opt/network-checker"
        command = (f"unshare --root={root} --wd={inner if cwd == exe_dir else '/'} "
                   f"{'./network-checker' if cwd == exe_dir else inner + '/network-checker'}")
    if opts.get("user") == "nobody":
        command = "setpriv --reuid=nobody --regid=nogroup --clear-groups " + command
    if MEASURE_RSS:
        command = f"/usr/bin/time -f %M -o {sdir}/peak-rss.txt {command}"
    redirect = {"closed": " >&-", "full": " >/dev/full"}.get(opts.get("stdout"), "")
    # run "file_limit": the file-size limit in bytes (sh's ulimit -f counts 512-byte blocks).
    limit_cmd = ([f"ulimit -f {opts['file_limit'] // 512}"] if "file_limit" in opts else [])
    script = " && ".join(mounts + [f"cd {q(str(cwd))}", "umask 002"] + limit_cmd +
                         [f"exec {command}{redirect}"])
    return script, scn


def _default_stop_signals():
    """In the child before exec: INT and HUP back to their default action. A lab started in
    the background by a shell without job control ignores INT, and an ignored signal stays
    ignored across exec; a terminal's Ctrl-C reaches a program that does not ignore it."""
    for sig in (signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


def run_binary(name, setup, scn, net, script, held):
    """Runs the binary once in the client namespace, feeds it the scenario's input and waits
    for it to exit. Returns (Run, what it left unread of the typed input on a terminal)."""
    opts, sdir, exe_dir = setup.opts, setup.sdir, setup.exe_dir
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "LANG": "C.UTF-8"}
    env.update(scn.get("env", {}))

    # stdout "nonblocking-full": a non-blocking pipe, full when the tool starts, that the
    # lab begins to read only once the tool is stuck at its first line (its log file exists
    # and holds nothing yet, or lines were dropped) and half a second has passed.
    console, hold = subprocess.PIPE, None
    if opts.get("stdout") == "nonblocking-full":
        rfd, wfd = os.pipe()
        held.append(rfd)
        os.set_blocking(wfd, False)
        filler = 0
        try:
            while True:
                filler += os.write(wfd, b"f" * 65536)
        except BlockingIOError:
            pass
        console = wfd

        def hold():
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not any(
                    re.fullmatch(LOGNAME_RE, p.name) for p in exe_dir.iterdir()):
                time.sleep(0.02)
            time.sleep(0.5)
            left = filler
            while left:
                left -= len(os.read(rfd, left))
    # run "tty": standard input is a pseudo-terminal; the lab types into its master side.
    keyboard, terminal = subprocess.PIPE, None
    if opts.get("tty"):
        master, terminal = os.openpty()
        held += [master, terminal]
        keyboard = terminal
    # run "kill_after": the binary runs in a process group of its own, which gets
    # "kill_signal" (default KILL; INT as from Ctrl-C, HUP as from a closed terminal) that many
    # seconds after the start: a run stopped during a wait.
    kill_after = opts.get("kill_after")
    proc = subprocess.Popen(["ip", "netns", "exec", net.client, "sh", "-c", script],
                            stdin=keyboard, stdout=console,
                            stderr=subprocess.PIPE, env=env, start_new_session=bool(kill_after),
                            preexec_fn=_default_stop_signals if kill_after else None)
    killer = None
    if kill_after:
        sig = signal.Signals["SIG" + opts.get("kill_signal", "KILL")]
        killer = threading.Timer(kill_after, lambda: os.killpg(proc.pid, sig)
                                 if proc.poll() is None else None)
        killer.start()
    if console != subprocess.PIPE:
        os.close(console)
    r = Run(proc, os.fdopen(os.dup(rfd), "rb") if hold else None, hold)
    stdin = scn.get("stdin", "")
    limit = scn.get("timeout", 120)
    if opts.get("expect_wait"):
        # The prompt is on the screen: the tool must still be waiting a second later.
        deadline = time.monotonic() + limit
        while "Press enter to exit\n" not in r.stdout_text():
            if proc.poll() is not None or time.monotonic() > deadline:
                raise Failure("no prompt:\n" + r.stdout_text())
            time.sleep(0.05)
        time.sleep(1.0)
        if proc.poll() is not None:
            raise Failure("the binary exited without waiting for Enter")
    if terminal is not None:
        os.write(master, stdin.encode())
    else:
        proc.stdin.write(stdin.encode())
        proc.stdin.flush()
        if not opts.get("stdin_open"):
            proc.stdin.close()
    try:
        r.finish(limit)
    finally:
        if killer is not None:
            killer.cancel()
    if MEASURE_RSS:
        rss = (sdir / "peak-rss.txt").read_text().split()
        if rss and rss[-1].isdigit():
            PEAK_RSS_KIB[name] = int(rss[-1])
    if proc.stdin is not None and not proc.stdin.closed:
        proc.stdin.close()
    left = b""
    if terminal is not None:
        # What the tool left of the typed input goes to the next reader, the user's shell.
        os.set_blocking(terminal, False)
        try:
            left = os.read(terminal, 4096)
        except BlockingIOError:
            pass
    return r, left


def run_case(name, scn, args, work):
    """Set-up, run and check of one run of the binary: ("pass", its report) or ("skip", why);
    a Failure when a check fails."""
    setup, why = set_up(name, scn, args, work)
    if setup is None:
        return "skip", why
    held = []  # descriptors the lab holds during the run: FIFO readers, leases, the terminal
    try:
        with LabNetwork(setup, args.labd) as net:
            planted = plant_log_names(setup, held)
            script, scn = launch_script(setup, scn, net)
            r, left = run_binary(name, setup, scn, net, script, held)
            if SAVE_REPORTS:
                SAVE_REPORTS.mkdir(parents=True, exist_ok=True)
                (SAVE_REPORTS / f"{name}.txt").write_text(r.stdout_text())
            verdict = check_run(scn, r, setup.exe_dir, planted, left)
            check_explained(name, scn, verdict[1], setup.exe_dir)
            return verdict
    finally:
        for fd in held:
            os.close(fd)
        release(setup.exe_dir, setup.opts)


def check_run(scn, r, exe_dir, planted, left=b""):
    """Holds one run against its scenario: its exit status and streams, its report against the
    expected lines, stamps, sections and gaps, its log file and planted files, and the example
    report in docs/reports/. Returns ("pass", the report); raises Failure with every problem."""
    out = r.out.decode("utf-8", "replace")
    err = r.err.decode("utf-8", "replace")
    opts = scn.get("run", {})
    problems = []
    if r.proc.returncode != scn.get("exit", 0):
        problems.append(f"exit status {r.proc.returncode}, expected {scn.get('exit', 0)}")
    if err:
        problems.append(f"standard error is not empty: {err!r}")
    if re.search(rb"[^\x20-\x7e\n]", r.out):
        problems.append("the console received bytes outside printable ASCII")
    if left:
        problems.append(f"typed input left on the terminal for the next reader: {left!r}")

    logs = sorted(p for p in exe_dir.iterdir() if re.fullmatch(LOGNAME_RE, p.name))
    plant = opts.get("plant")
    planted_text = {"lease": LEASE_TEXT}.get(plant, LINK_TARGET_TEXT if plant in LINK_PLANTS
                                             else plant)
    # A planted FIFO is never read: it is not a file the tool could have written.
    written = [p for p in logs
               if p.name not in planted or (p.is_file() and p.read_text() != planted_text)]
    refused = plant in REFUSED_PLANTS or opts.get("plant_as")

    # The text to hold against the expected report: the console, or the log file when the
    # console is not there to read.
    console_gone = opts.get("stdout") in ("closed", "full")
    if console_gone:
        if out:
            problems.append(f"output reached a closed console: {out!r}")
        if len(written) != 1:
            raise Failure(f"expected one log file, found {[p.name for p in written]}")
        text = written[0].read_text()
    else:
        text = out
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    else:
        problems.append("the output does not end with a line feed")
    if console_gone:
        # A console write that landed in the log file shows as a line written twice.
        for prev, line in zip(lines, lines[1:]):
            if line == prev and split_stamp(line)[0] is not None:
                problems.append(f"line written twice: {line!r}")
    problems += report_problems(scn, lines, exe_dir)

    if not console_gone:
        problems += log_file_problems(opts, out, written, planted, refused)
    for n, target in planted.items():
        if refused and target.is_file() and target.read_text() != planted_text:
            problems.append(f"the planted {plant} {n} was written to")

    if scn.get("doc") and not problems:
        problems += doc_problems(scn["doc"], out)
    if problems:
        raise Failure("\n".join(problems) + "\n--- output:\n" + text)
    return "pass", text


def report_problems(scn, lines, exe_dir):
    """The report's lines (as printed, without their line feeds) against the scenario: its
    expected lines, stamps that never go back and are written in their one form, the section
    headers in the order of its "sections" shape, and its "gaps"."""
    problems = []
    subst = {"ANY": ".*", "ERR": r"(?!\[OK\]$).+", "LOGNAME": LOGNAME_RE,
             "DIR": re.escape(escaped(str(exe_dir)))}
    want = scn["expect"]
    if RELEASE_BEGIN:
        want = (want.replace(PINNED_BEGIN, RELEASE_BEGIN) if isinstance(want, str)
                else [w.replace(PINNED_BEGIN, RELEASE_BEGIN) for w in want])
    expected = parse_expected(want if isinstance(want, str) else "\n".join(want) + "\n", subst)
    actual = [split_stamp(line) for line in lines]
    diff = first_difference(expected, actual)
    if diff is not None:
        problems.append(describe_difference(diff, expected, lines))

    last = -1
    for ms, msg in actual:
        if ms is None:
            continue
        if ms < last:
            problems.append(f"stamp goes backwards at {msg!r}")
        last = ms
    for raw in lines:
        ms, _ = split_stamp(raw)
        if ms is not None and not raw.startswith(stamp_text(ms)):
            problems.append(f"stamp not in its canonical form: {raw!r}")

    if "sections" in scn:
        headers = [msg for ms, msg in actual if ms is not None and msg and not msg.startswith(" ")
                   and not msg.startswith("BEGIN ") and msg != "END"]
        if headers != SHAPES[scn["sections"]]:
            problems.append(f"sections {headers}, expected the {scn['sections']} shape")

    for gap in scn.get("gaps", []):
        if "timeout" in gap:
            # One of the tool's time-outs (probes.json): never before it, at most 0.1 s after.
            nominal = PROBES["timeouts_ms"][gap["timeout"]] / 1000
            gap = {**gap, "min": nominal, "max": nominal + 0.1}
        prev = None
        for ms, msg in actual:
            if ms is None:
                continue
            if re.search(gap["line"], msg):
                if prev is None:
                    problems.append(f"no line before {gap['line']!r}")
                else:
                    secs = (ms - prev) / 1000
                    if not gap["min"] <= secs < gap["max"]:
                        problems.append(f"{gap['line']!r} came {secs:.3f} s after the line "
                                        f"before it; expected [{gap['min']}, {gap['max']}) s")
                break
            prev = ms
        else:
            problems.append(f"no line matches {gap['line']!r}")
    return problems


def log_file_problems(opts, out, written, planted, refused):
    """The log file beside a console run: none when it cannot or must not be made, else
    exactly the console's report up to END, after whatever an earlier run left, mode 0664."""
    end = out.find(" END\n")
    if opts.get("readonly") or opts.get("user") or refused:
        return [f"a log file was created: {[p.name for p in written]}"] if written else []
    if len(written) != 1:
        return [f"expected one log file, found {[p.name for p in written]}"]
    if end < 0 and not opts.get("kill_after"):
        return ["no END line on the console"]
    problems = []
    log = written[0]
    # A run stopped before its END: the log file holds what the console got.
    report = out[:out.index("\n", end) + 1] if end >= 0 else out
    before = opts.get("plant") if log.name in planted else ""
    whole = before + report
    if "file_limit" in opts:
        # The file stops growing at the limit; the run goes on regardless.
        whole = whole[:opts["file_limit"]]
    if "fs_free" in opts:
        # The device is full once the file takes the bytes left (the binary holds the rest).
        whole = whole[:opts["fs_free"]]
    if log.read_text() != whole:
        problems.append("the log file is not the console's report")
    # A killed run prints no closing lines.
    if end >= 0:
        problems += closing_problems(out, report, whole[len(before):])
    if log.name not in planted and (log.stat().st_mode & 0o777) != 0o664:
        problems.append(f"log file mode {log.stat().st_mode & 0o777:o}, expected 664")
    return problems


INCOMPLETE_RE = re.compile(r"^Log file incomplete: .*?: (?P<why>[^;]*); it holds (?:the report up "
                           r"to line (?P<line>\d+) of (?P<of>\d+) \(stamped (?P<stamp>[^)]*)\)"
                           r"|none of the report's (?P<none_of>\d+) lines)$", re.M)


def closing_problems(out, report, kept):
    """The console's closing lines against what the log file holds of the report (`kept`):
    "Output written to" only for the whole report; otherwise the incomplete file's line, whose
    figures must be the file's whole lines, the report's lines and the last whole line's stamp."""
    incomplete = INCOMPLETE_RE.search(out)
    written = re.search(r"^Output written to ", out, re.M)
    if kept == report:
        return ["the log file holds the whole report, but the console calls it incomplete"] \
            if incomplete or not written else []
    if written or not incomplete:
        return ["the log file does not hold the whole report, but no line says it is incomplete"]
    lines = report.split("\n")[:-1]
    whole = kept.count("\n")
    want = (str(whole), str(len(lines)), split_stamp_text(lines[whole - 1]) if whole else None)
    got = ((incomplete["line"] or "0"), incomplete["of"] or incomplete["none_of"],
           incomplete["stamp"])
    if got != want:
        return [f"the incomplete log file's line says line {got[0]} of {got[1]} "
                f"(stamped {got[2]}); the file holds {want[0]} whole lines of {want[1]} "
                f"(the last stamped {want[2]})"]
    return []


def split_stamp_text(line):
    """A report line's stamp as the closing line writes it, without blanks ("0.512")."""
    m = STAMP_RE.match(line)
    return m.group(0).strip() if m else None


def doc_problems(doc_name, out):
    """The example report docs/reports/DOC.txt against this run's console (stamps, the log
    file's name and the client's source ports aside), or, with --write-docs, rewritten by it
    where it differs in more than those: a regeneration changes only the reports that changed
    (and check_explained their explanations, made from the file as it then is)."""
    doc = DOCS_DIR / f"{doc_name}.txt"
    if WRITE_DOCS:
        if not doc.exists() or strip_stamps(doc.read_text()) != strip_stamps(out):
            DOCS_DIR.mkdir(parents=True, exist_ok=True)
            doc.write_text(out)
        return []
    if not doc.exists():
        return [f"{doc} is missing; run lab.py --write-docs"]
    if strip_stamps(doc.read_text().replace(PINNED_BEGIN, RELEASE_BEGIN or PINNED_BEGIN)) \
            != strip_stamps(out):
        return [f"{doc} is out of date; run lab.py --write-docs"]
    return []


# ---- the explainer, held to each scenario's planted fault ------------------------------------
# Every scenario (or case) has a "diagnosis": area -> the faults a support engineer should
# conclude from its report ({} for a healthy one). network-checker-explain, installed beside the
# binary, must name exactly those in the report the run produced, on the console copy and on the
# log file alike, and no problem elsewhere. For a scenario with a "doc" report, its explanation is
# kept beside it in docs/reports/DOC.explained.txt.
EXPLAINER = None
EXPLAINED = {}  # run label -> whether the explainer named the diagnosis


def explanation_problems(diagnosis, what, data, arg):
    r = subprocess.run([str(EXPLAINER), "--json", arg], input=data, capture_output=True)
    try:
        got = json.loads(r.stdout)["files"][0]
    except (ValueError, KeyError, IndexError):
        return [f"explainer on {what}: exit {r.returncode}, no JSON: {r.stderr[-500:]!r}"]
    if not got["report"]:
        return [f"explainer on {what}: not a report ({got.get('why')})"]
    problems = []
    for area in got["areas"]:
        named = sorted(f["id"] for f in area["findings"] if f["severity"] != "note")
        want = sorted(diagnosis.get(area["area"], []))
        if named != want:
            problems.append(f"explainer on {what}: {area['area']} names {named or 'no fault'}, "
                            f"the diagnosis is {want or 'no fault'}")
        if area["unrecognised"]:
            problems.append(f"explainer on {what}: {area['area']} has unrecognised lines "
                            f"{[u['text'] for u in area['unrecognised']]}")
    if r.returncode != (1 if any(diagnosis.values()) else 0):
        problems.append(f"explainer on {what}: exit {r.returncode} for {got['verdict']}")
    return problems


def check_explained(label, scn, text, exe_dir):
    if "diagnosis" not in scn:
        raise Failure("the scenario has no \"diagnosis\" for network-checker-explain")
    if EXPLAINER is None or not os.access(EXPLAINER, os.X_OK):
        raise Failure(f"{EXPLAINER} is missing: the explainer is installed with the binary")
    inputs = [("the console copy" if "Press enter" in text else "the log file", text.encode(), "-")]
    named_log = re.search(rf"^(?:Output written to |Log file incomplete: ).*?({LOGNAME_RE})(?::|$)",
                          text, re.M)
    # A log file that a full device left empty holds no report to explain.
    empty = named_log is not None and (exe_dir / named_log.group(1)).is_file() and \
        (exe_dir / named_log.group(1)).stat().st_size == 0
    if named_log and not empty:
        inputs.append(("the log file", None, str(exe_dir / named_log.group(1))))
    problems = []
    for what, data, arg in inputs:
        # "diagnosis_log": what the log file alone shows, where it differs from the console
        # (a log file cut at a size limit).
        diagnosis = scn.get("diagnosis_log", scn["diagnosis"]) if what == "the log file" and \
            data is None else scn["diagnosis"]
        problems += explanation_problems(diagnosis, what, data, arg)
    EXPLAINED[label] = not problems
    if scn.get("doc") and not problems:
        doc = DOCS_DIR / f"{scn['doc']}.txt"
        explained = DOCS_DIR / f"{scn['doc']}.explained.txt"
        fresh = subprocess.run([str(EXPLAINER), doc.name], cwd=DOCS_DIR, capture_output=True,
                               text=True).stdout
        if WRITE_DOCS:
            if not explained.exists() or explained.read_text() != fresh:
                explained.write_text(fresh)
        elif not explained.exists() or explained.read_text() != fresh:
            problems.append(f"{explained} is out of date; run lab.py --write-docs")
    problems += check_copies.scenario_problems(EXPLAINER, PROBES, text, label)
    if problems:
        raise Failure("\n".join(problems) + "\n--- output:\n" + text)


def peak_rss_kib(name):
    """The largest peak RSS of a scenario's runs (all its cases), or None."""
    peaks = [kib for label, kib in PEAK_RSS_KIB.items()
             if label == name or label.startswith(name + ".")]
    return max(peaks, default=None)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    default_stage = LAB_DIR.parent / "build" / "debug"
    ap.add_argument("--binary", default=str(default_stage / "stage" / "bin" / "network-checker"))
    ap.add_argument("--labd", default=str(default_stage / "lab" / "labd"))
    ap.add_argument("--probes", help="what the tool probes (default: probes.json of labd's build)")
    ap.add_argument("--begin", metavar="VERSION DATE",
                    help="the version and date a release build prints on its BEGIN line")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    ap.add_argument("--show", action="store_true", help="print the report of passing scenarios")
    ap.add_argument("--write-docs", action="store_true",
                    help="run the scenarios behind docs/reports and rewrite those reports")
    ap.add_argument("--save-reports", metavar="DIR",
                    help="write each run's console output to DIR/SCENARIO[.CASE].txt")
    ap.add_argument("--rss", action="store_true",
                    help="measure and print the binary's peak RSS in each scenario")
    ap.add_argument("scenarios", nargs="*")
    args = ap.parse_args()
    global WRITE_DOCS, MEASURE_RSS, EXPLAINER, RELEASE_BEGIN, SAVE_REPORTS
    SAVE_REPORTS = Path(args.save_reports).absolute() if args.save_reports else None
    EXPLAINER = Path(args.binary).absolute().parent / "network-checker-explain"
    WRITE_DOCS = args.write_docs
    if args.begin:
        if not re.fullmatch(r"[A-Za-z0-9._+-]+ \d{4}-\d{2}-\d{2}", args.begin):
            ap.error(f"--begin {args.begin!r}: expected a version and a YYYY-MM-DD date")
        if args.write_docs:
            ap.error("--write-docs keeps the example reports of a test build: no --begin")
        RELEASE_BEGIN = f"BEGIN (version {args.begin})"
    MEASURE_RSS = args.rss

    names = args.scenarios or sorted(p.stem for p in SCENARIO_DIR.glob("*.json"))
    if args.write_docs and not args.scenarios:
        names = [n for n in names
                 if json.loads((SCENARIO_DIR / f"{n}.json").read_text()).get("doc")]

    if os.geteuid() != 0:
        reexec_in_userns(args)

    for tool in ("ip", "openssl", "mount", "setpriv"):
        if shutil.which(tool) is None:
            print(f"SKIPPED: the lab needs {tool}")
            return SKIP
    for path in (args.binary, args.labd):
        if not os.access(path, os.X_OK):
            print(f"lab: {path} is missing; build and install first")
            return 1
    try:
        load_probes(args.probes or default_probes_path(args.labd))
    except LabError as e:
        print(f"lab: {e}")
        return 1

    cleanup_stale()
    passed = failed = skipped = 0
    work = Path(tempfile.mkdtemp(prefix="nclab-"))
    try:
        for name in names:
            began = time.monotonic()
            try:
                verdict, why = run_scenario(name, args, work)
            except Failure as e:
                verdict, why = "fail", str(e)
            except LabError as e:
                verdict, why = "fail", f"lab error: {e}"
            except Exception:  # a fault of the lab itself: report it, go on with the rest
                verdict, why = "fail", traceback.format_exc()
            took = time.monotonic() - began
            if verdict == "pass":
                passed += 1
                peak = peak_rss_kib(name)
                rss = f", peak RSS {peak / 1024:.1f} MiB" if peak else ""
                print(f"PASS {name} ({took:.1f} s{rss})")
                if args.show:
                    print(why, end="")
            elif verdict == "skip":
                skipped += 1
                print(f"SKIP {name}: {why}")
            else:
                failed += 1
                print(f"FAIL {name} ({took:.1f} s)\n{why}")
                log = work / name / "labd.log"
                if log.exists():
                    print("--- labd:\n" + log.read_text())
            sys.stdout.flush()
    finally:
        if args.keep:
            print(f"work directory kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    tail = f", {skipped} skipped" if skipped else ""
    print(f"{passed} passed, {failed} failed{tail}")
    if EXPLAINED:
        scenarios = {}
        for label, named in EXPLAINED.items():
            scenarios[label.split(".")[0]] = scenarios.get(label.split(".")[0], True) and named
        print(f"explainer: faults named correctly in {sum(EXPLAINED.values())} of "
              f"{len(EXPLAINED)} runs, {sum(scenarios.values())} of {len(scenarios)} scenarios")
    if failed:
        return 1
    return SKIP if skipped and not passed else 0


def reexec_in_userns(args):
    """Without root, the lab runs as root of a user namespace of its own, whose network
    namespace holds nothing but loopback. When that is not possible, the lab is skipped."""
    if os.environ.get("NCLAB_USERNS"):
        return
    probe = subprocess.run(["unshare", "--user", "--map-root-user", "--net", "--mount", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        print("SKIPPED: the lab needs root or unprivileged user namespaces "
              f"({probe.stderr.strip() or 'unshare failed'})")
        sys.exit(SKIP)
    env = dict(os.environ, NCLAB_USERNS="1")
    inner = ("mount -t tmpfs tmpfs /run && mkdir -p /run/netns && exec \"$@\"")
    os.execvpe("unshare", ["unshare", "--user", "--map-root-user", "--net", "--mount",
                           "--propagation", "private", "sh", "-c", inner, "sh",
                           sys.executable, *sys.argv], env)


if __name__ == "__main__":
    sys.exit(main())
