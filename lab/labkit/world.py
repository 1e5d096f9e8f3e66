"""The healthy internet every scenario starts from, built from what the tool probes (the build's
probes.json), and a scenario's changes to it."""

import json
from dataclasses import dataclass, field
from pathlib import Path

from .errors import LabError

DNS_ADDR = "203.0.113.53"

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


@dataclass
class Probes:
    """What the tool probes, read from the build's probes.json (written by nc_probe_data)."""

    data: dict  # the file as read
    addresses: dict = field(default_factory=dict)  # every host probed (and the portal) -> address
    names: list = field(default_factory=list)  # the service hosts: the names the lab's server
                                               # certificates hold
    shapes: dict = field(default_factory=dict)  # the section headers of a run, in order, for each
                                                # gating by region ("sections" in a scenario: a
                                                # set's name, or every_set for an unknown region)

    @classmethod
    def from_data(cls, data):
        hosts = [p["host"] for p in data["captive_probes"]] + [p["host"] for p in data["probes"]]
        addresses = {h: a for h, a in LAB_ADDRESSES.items() if h in hosts or h == PORTAL_HOST}
        free = iter(a for a in PROBE_POOL if a not in LAB_ADDRESSES.values())
        for host in hosts:
            if host not in addresses:
                addresses[host] = next(free)
        names = []
        for service_set in data["service_sets"]:
            for key, value in service_set.items():
                if key not in ("name", "txt_answer"):
                    names += value if isinstance(value, list) else [value]
        names += [p["host"] for p in data["probes"] if p["kind"] == "tls"]
        return cls(data, addresses, list(dict.fromkeys(names)), dict(data["sections"]))


def default_probes_path(labd):
    """probes.json of the build that made labd (build/PRESET/lab/labd)."""
    return Path(labd).absolute().parent.parent / "probes.json"


def load_probes(path):
    """What the tool probes, from the build's probes.json."""
    try:
        data = json.loads(Path(path).read_text())
    except (OSError, ValueError) as e:
        raise LabError(f"what the tool probes: {path}: {e}; build the tool first") from e
    return Probes.from_data(data)


def _captive_page(probe):
    """A page that passes the probe's check: the contents it looks for, of its length."""
    contents, length = probe["contents"], probe["length"]
    page = (f"<HTML><HEAD><TITLE>{contents}</TITLE></HEAD><BODY>{contents}</BODY></HTML>"
            if contents else "")
    if length is not None:
        page = (page if len(page) <= length else contents or "")[:length].ljust(length)
    return page


def _healthy_servers(probes, addresses):
    """Address -> labd servers answering every probe at that address as a healthy network
    would: HTTP pages, NTP, and TLS with the lab's good certificate (which takes a plain TCP
    connect as well) or a bare TCP accept."""
    ports = {}
    for probe in probes:
        kinds = ports.setdefault(addresses[probe["host"]], {}).setdefault(probe["port"], set())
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


SCHEMES = ("http", "https")


def route(words):
    """A scenario's HTTP route as the world keeps it: [SCHEMES, HOST, PATH, ACTION, ARGS...].
    SCHEMES is "http", "https" or "http,https": the pages the route answers. A route that names
    none is for plain HTTP alone (a redirect to https is not answered by the same route there)."""
    words = [str(w) for w in words]
    if words and all(s in SCHEMES for s in words[0].split(",")):
        return words
    return ["http", *words]


def default_world(probes):
    """The healthy internet every scenario starts from. Scenarios replace parts of it."""
    data, addresses = probes.data, probes.addresses
    dns = {name: {"a": [addr]} for name, addr in addresses.items()}
    dns[data["region_txt_name"]] = {"txt": [[data["service_sets"][0]["txt_answer"]]]}
    routes = [[p["url"].split(":", 1)[0], p["host"], p["path"], "respond", str(p["code"]), "-",
               _captive_page(p)] for p in data["captive_probes"]]
    routes.append(["http,https", PORTAL_HOST, "*", "respond", "200", "-", PORTAL_PAGE])
    servers = {DNS_ADDR: ["dns"]}
    servers[addresses[PORTAL_HOST]] = ["http 80"]
    servers.update(_healthy_servers(data["probes"], addresses))
    return {"dns": dns, "routes": routes, "servers": servers}


def merge_world(probes, scn):
    """The healthy internet with a scenario's changes: its DNS records, its routes put before
    the default ones, its servers, drops, rejects and client."""
    world = default_world(probes)
    if scn.get("dns_replace"):
        world["dns"] = {}
    for name, rec in scn.get("dns", {}).items():
        world["dns"][name] = rec
    world["routes"] = [route(r) for r in scn.get("routes", [])] + world["routes"]
    for addr, specs in scn.get("servers", {}).items():
        if specs is None:
            world["servers"].pop(addr, None)
        else:
            world["servers"][addr] = specs
    world["drop"] = scn.get("drop", [])
    world["reject"] = scn.get("reject", [])
    world["client"] = scn.get("client", {})
    return world
