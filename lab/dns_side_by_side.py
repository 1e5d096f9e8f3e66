#!/usr/bin/env python3
"""The tool's resolver side by side with the C library's, case by case.

Each case is a machine's resolver settings (resolv.conf, hosts, nsswitch.conf, host.conf, the
environment) and scripted DNS servers (lab/dnsscript.py) in network namespaces of the suite's
own, on the lab's documentation networks. The same lookup is made twice in the client
namespace, by glibc (getaddrinfo with AF_INET for A, res_nsearch for TXT) and by the tool's
resolver (dns_pair), and the two must agree on:
- the outcome: the same addresses (getaddrinfo sorts them, so as a set) or TXT answers, or a
  failure of the same kind;
- the queries each server received, by protocol (the total only where "rotate" picks a random
  first server);
- the time: never shorter than the case's nominal time (what its settings add up to), never
  more than 0.1 s longer than the C library's.
A case may pin the tool's error text (`text`). A case may carry `differs`: a deliberate
difference, with its reason; the suite then checks that the difference is the one stated.
A case may hide files of /etc (`missing`). A `slow` case (one that waits half a minute) runs
only with --slow or when named.

Usage: dns_side_by_side.py --pair build/debug/tools/network-checker/dns_pair [--slow] [CASE...]
Exit 0 when every case agrees, 1 otherwise, 77 when namespaces cannot be made here.
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from labkit.errors import LabError, run  # noqa: E402
from labkit import etc as lab_etc  # noqa: E402  (the lab's /etc mounts)
from labkit.netns import Network, cleanup_stale  # noqa: E402  client, gateway, server

HERE = Path(__file__).resolve().parent
SKIP = 77
SLACK = 0.1
S1, S2, S3, S4 = "203.0.113.53", "203.0.113.54", "203.0.113.55", "203.0.113.56"
UNREACHABLE = "203.0.113.250"  # the gateway answers ICMP for it
UNROUTED = "192.0.2.53"  # the client has no route to it: nothing is ever sent
NAME = "api.lumivane.com"
REGION = "region.lumivane.com"

ANSWER = {"a": ["192.0.2.41"], "txt": [["eur"]]}
HEALTHY = {"rules": [ANSWER]}


def rules(*rs):
    return {"rules": list(rs)}


def case(name, qtype, qname, resolv, servers, nominal=0.0, **kw):
    return dict(name=name, qtype=qtype, qname=qname, resolv=resolv, servers=servers,
                nominal=nominal, **kw)


def ns_lines(*addrs):
    return "".join(f"nameserver {a}\n" for a in addrs)


ARCH_NSSWITCH = "hosts: mymachines resolve [!UNAVAIL=return] files myhostname dns\n"
FEDORA_NSSWITCH = "hosts: files resolve [!UNAVAIL=return] dns\n"
PINNED = f"192.0.2.9 {NAME}\n"


def big_hosts(size, near_end):
    """An ad-blocking hosts file of about `size` bytes, with `near_end` on one of its last lines."""
    lines = [f"0.0.0.0 ad{i:07d}.tracker.example # blocked\n" for i in range(size // 43)]
    lines.insert(len(lines) - 3, near_end)
    return "".join(lines)

K8S_SEARCH = ("search default.svc.cluster.local svc.cluster.local cluster.local "
              "corp.example lan\noptions ndots:5 timeout:1 attempts:1\n")

CASES = [
    # 1. A search list and a dead or filtered server: a time-out ends the list, and the name
    # is still asked as it is.
    case("home-router-search-silent-a", "a", NAME, ns_lines(S1) +
         "search lan\noptions timeout:1 attempts:2\n",
         {S1: rules({"silent": True})}, nominal=4.0,
         text=f"lookup {NAME} on {S1}:53: i/o timeout"),
    case("home-router-search-silent-txt", "txt", REGION, ns_lines(S1) +
         "search fritz.box\noptions timeout:1 attempts:1\n",
         {S1: rules({"silent": True})}, nominal=2.0),
    case("search-domain-silent-name-answers", "a", NAME, ns_lines(S1) +
         "search home\noptions ndots:3 timeout:1 attempts:1\n",
         {S1: rules({"suffix": "home", "silent": True}, ANSWER)}, nominal=1.0),
    # 2. Kubernetes and corporate search lists.
    case("kubernetes-ndots5-dead-domain", "a", NAME, ns_lines(S1) + K8S_SEARCH,
         {S1: rules({"suffix": "cluster.local", "rcode": "nxdomain"},
                    {"suffix": "corp.example", "silent": True}, ANSWER)}, nominal=1.0),
    case("kubernetes-ndots5-nxdomain", "a", NAME, ns_lines(S1) + K8S_SEARCH,
         {S1: rules({"suffix": "corp.example", "silent": True}, {"rcode": "nxdomain"})},
         nominal=1.0, text=f"lookup {NAME} on {S1}:53: no such host"),
    case("kubernetes-ndots5-txt", "txt", REGION, ns_lines(S1) + K8S_SEARCH,
         {S1: rules({"suffix": "cluster.local", "rcode": "nxdomain"},
                    {"suffix": "corp.example", "silent": True}, ANSWER)}, nominal=1.0),
    case("docker-ndots0", "a", NAME, ns_lines(S1) + "search corp.example\noptions ndots:0\n",
         {S1: HEALTHY}),
    case("corporate-dead-first-server", "a", NAME, ns_lines(S1, S2) +
         "search corp.example\noptions timeout:1 attempts:2\n",
         {S1: rules({"silent": True}), S2: HEALTHY}, nominal=1.0),
    case("search-servfail-then-nodata", "a", "intranet", ns_lines(S1) +
         "search a.example b.example\noptions timeout:1 attempts:1\n",
         {S1: rules({"suffix": "a.example", "rcode": "servfail"},
                    {"suffix": "b.example", "rcode": "noerror"}, {"rcode": "nxdomain"})}),
    case("seven-search-domains", "a", "api", ns_lines(S1) +
         "search d1.example d2.example d3.example d4.example d5.example d6.example d7.example\n",
         {S1: rules({"suffix": "d7.example", "a": ["192.0.2.7"]}, {"rcode": "nxdomain"})}),
    case("no-tld-query", "a", "intranet", ns_lines(S1) +
         "search lan\noptions no-tld-query\n", {S1: rules({"rcode": "nxdomain"})}),
    # 3. Errors the network reports end a server's try at once.
    case("icmp-port-unreachable-first", "a", NAME, ns_lines("203.0.113.2", S2) +
         "options timeout:5\n", {S2: HEALTHY}),
    case("icmp-port-unreachable-only", "txt", REGION, ns_lines("203.0.113.2") +
         "search lan\noptions timeout:5\n", {},
         text=f"lookup {REGION} on 203.0.113.2:53: connection refused"),
    case("icmp-host-unreachable-first", "a", NAME, ns_lines(UNREACHABLE, S2) +
         "options timeout:5\n", {S2: HEALTHY},
         setup=[("gateway", ["ip", "route", "add", "unreachable", UNREACHABLE + "/32"])]),
    case("icmp-prohibited-first", "txt", REGION, ns_lines(UNREACHABLE, S2) +
         "options timeout:5\n", {S2: HEALTHY},
         setup=[("gateway", ["ip", "route", "add", "prohibit", UNREACHABLE + "/32"])]),
    case("unroutable-first", "a", NAME, ns_lines(UNROUTED, S2) + "options timeout:5\n",
         {S2: HEALTHY}, routes=[["203.0.113.0/24", "via", "198.51.100.1"]]),
    case("unroutable-only", "a", NAME, ns_lines(UNROUTED) + "search lan\n", {},
         routes=[["203.0.113.0/24", "via", "198.51.100.1"]],
         text=f"lookup {NAME}: network is unreachable"),
    case("dead-on-the-local-link", "a", NAME, ns_lines("198.51.100.77", S2) +
         "options timeout:5\n", {S2: HEALTHY},
         setup=[("client", ["sysctl", "-qw", "net.ipv4.neigh.c0.mcast_solicit=2"]),
                ("client", ["sysctl", "-qw", "net.ipv4.neigh.c0.retrans_time_ms=200"])]),
    # 4. Replies later than the per-try time-out are taken in the next round.
    case("late-by-half-a-timeout", "txt", REGION, ns_lines(S1) +
         "options timeout:1 attempts:2\n", {S1: rules({**ANSWER, "delay": 1.5})}, nominal=1.5),
    case("later-than-every-round", "a", NAME, ns_lines(S1) + "options timeout:1 attempts:2\n",
         {S1: rules({**ANSWER, "delay": 2.5})}, nominal=2.0),
    # 5. Which servers.
    case("link-local-ipv6-server", "a", NAME, "nameserver fe80::53%c0\noptions timeout:2\n",
         {"fe80::53": {**HEALTHY, "where": "gateway", "scope": "r0"}}, ipv6=True),
    case("link-local-ipv6-behind-dead-ipv4", "txt", REGION, ns_lines(S1) +
         "nameserver fe80::53%c0\noptions timeout:1 attempts:1\n",
         {S1: rules({"silent": True}), "fe80::53": {**HEALTHY, "where": "gateway",
                                                    "scope": "r0"}}, nominal=1.0, ipv6=True),
    case("second-word-ignored", "a", NAME, f"nameserver {S1} {S2}\noptions timeout:1 attempts:1\n",
         {S1: rules({"silent": True}), S2: HEALTHY}, nominal=1.0),
    case("fourth-server-ignored", "a", NAME, ns_lines(S1, S2, S3, S4) +
         "options timeout:1 attempts:1\n",
         {S1: rules({"silent": True}), S2: rules({"silent": True}),
          S3: rules({"silent": True}), S4: HEALTHY}, nominal=2.0),
    # 6. Options.
    case("rotate", "a", NAME, ns_lines(S1, S2) + "options rotate\n",
         {S1: HEALTHY, S2: HEALTHY}, total_only=True),
    case("ubuntu-stub-edns0-trust-ad", "txt", REGION,
         "nameserver 127.0.0.53\noptions edns0 trust-ad\nsearch .\n",
         {"127.0.0.53": {"rules": [{"txt": [["eur"]], "big_unless_edns": True}], "tcp": False,
                         "where": "client"}}),
    case("no-edns0-big-answer-tcp-blocked", "txt", REGION,
         ns_lines(S1) + "options timeout:1 attempts:1\n",
         {S1: {"rules": [{"txt": [["eur"]], "big_unless_edns": True}], "tcp": False}},
         nominal=0.0),
    case("use-vc", "a", NAME, ns_lines(S1) + "options use-vc\n",
         {S1: rules({**ANSWER, "tcp_only": True})}),
    case("hostaliases", "a", "myproxy", ns_lines(S1) + "search lan\n", {S1: HEALTHY},
         files={"aliases": f"myproxy {NAME}\n"}, env={"HOSTALIASES": "@aliases"}),
    # 7. The hosts file and nsswitch.conf.
    case("hosts-two-lines-multi-on", "a", NAME, ns_lines(S1), {S1: HEALTHY},
         hosts=f"192.0.2.1 {NAME}\n192.0.2.2 {NAME}\n", hostconf="multi on\n"),
    case("hosts-two-lines-multi-off", "a", NAME, ns_lines(S1), {S1: HEALTHY},
         hosts=f"192.0.2.1 {NAME}\n192.0.2.2 {NAME}\n", hostconf="order hosts,bind\n"),
    case("nsswitch-notfound-return", "a", NAME, ns_lines(S1), {S1: HEALTHY},
         nsswitch="hosts: files [NOTFOUND=return] dns\n"),
    case("nsswitch-arch-pinned-in-hosts", "a", NAME, ns_lines(S1) +
         "options timeout:3 attempts:1\n", {S1: rules({"silent": True})},
         nsswitch=ARCH_NSSWITCH, hosts=f"192.0.2.9 {NAME}\n"),
    case("nsswitch-dns-first-silent", "a", NAME, ns_lines(S1) + "options timeout:1 attempts:1\n",
         {S1: rules({"silent": True})}, nsswitch="hosts: dns files\n",
         hosts=f"192.0.2.9 {NAME}\n", nominal=1.0),
    # 8. Name forms.
    case("numeric-short-form", "a", "127.1", ns_lines(S1), {S1: HEALTHY}),
    case("numeric-hex-form", "a", "0x7f.1", ns_lines(S1), {S1: HEALTHY}),
    # Server behaviours.
    case("servfail-then-healthy", "a", NAME, ns_lines(S1, S2), {S1: rules({"rcode": "servfail"}),
                                                                 S2: HEALTHY}),
    case("refused-everywhere", "txt", REGION, ns_lines(S1, S2) + "options attempts:2\n",
         {S1: rules({"rcode": "refused"}), S2: rules({"rcode": "refused"})},
         text=f"lookup {REGION} on {S2}:53: query refused by the server"),
    case("notimp-then-healthy", "txt", REGION, ns_lines(S1, S2),
         {S1: rules({"rcode": "notimp"}), S2: HEALTHY}),
    case("lame-then-healthy", "a", NAME, ns_lines(S1, S2),
         {S1: rules({"rcode": "noerror", "ra": False}), S2: HEALTHY}),
    case("nxdomain", "a", NAME, ns_lines(S1), {S1: rules({"rcode": "nxdomain"})}),
    case("nodata", "txt", REGION, ns_lines(S1), {S1: rules({"rcode": "noerror"})}),
    case("truncated-then-tcp", "txt", REGION, ns_lines(S1),
         {S1: rules({**ANSWER, "truncate": True})}),
    case("truncated-then-tcp-reset", "txt", REGION, ns_lines(S1, S2),
         {S1: rules({**ANSWER, "truncate": True, "tcp_reset": True}), S2: HEALTHY}),
    case("tcp-reset-only", "txt", REGION, ns_lines(S1),
         {S1: rules({**ANSWER, "truncate": True, "tcp_reset": True})},
         text=f"lookup {REGION} on {S1}:53: connection reset by peer"),
    case("wrong-id", "a", NAME, ns_lines(S1) + "options timeout:1 attempts:1\n",
         {S1: rules({**ANSWER, "wrong_id": True})}, nominal=1.0),
    case("wrong-source", "a", NAME, ns_lines(S1) + "options timeout:1 attempts:1\n",
         {S1: rules({**ANSWER, "from": S4}), S4: {"send_only": True}}, nominal=1.0),
    case("txt-several-strings-and-records", "txt", REGION, ns_lines(S1),
         {S1: rules({"txt": [["e", "ur"], ["chn"]]})}),
    case("cname-to-address", "a", NAME, ns_lines(S1),
         {S1: rules({"cname": "edge.example", "a": ["192.0.2.5", "192.0.2.6"]})}),
    case("dangling-cname", "a", NAME, ns_lines(S1) + "search lan\n",
         {S1: rules({"suffix": NAME, "cname": "nowhere.example"}, {"rcode": "nxdomain"})}),
    # 9. The configuration files around DNS, as the C library reads them.
    case("nsswitch-without-hosts-line", "a", NAME, ns_lines(S1),
         {S1: rules({"rcode": "nxdomain"})}, nsswitch="passwd: files\n", hosts=PINNED),
    case("nsswitch-missing", "a", NAME, ns_lines(S1), {S1: rules({"rcode": "nxdomain"})},
         missing=["nsswitch.conf"], hosts=PINNED),
    case("nsswitch-two-hosts-lines-last-wins", "a", NAME, ns_lines(S1), {S1: HEALTHY},
         nsswitch="hosts: files dns\nhosts: dns\n", hosts=PINNED),
    case("nsswitch-unparsable-hosts-line", "a", NAME, ns_lines(S1), {S1: HEALTHY},
         nsswitch="hosts: files [NOTFOUND=return dns\n", hosts=PINNED),
    case("nsswitch-unparsable-other-line", "a", NAME, ns_lines(S1), {S1: HEALTHY},
         nsswitch="passwd: files [x\nhosts: files dns\n"),
    case("nsswitch-fedora-resolve-dead-server", "a", NAME, ns_lines(S1) +
         "options timeout:1 attempts:1\n", {S1: rules({"silent": True})},
         nsswitch=FEDORA_NSSWITCH, nominal=1.0),
    case("nsswitch-fedora-resolve-nxdomain", "a", NAME, ns_lines(S1),
         {S1: rules({"rcode": "nxdomain"})}, nsswitch=FEDORA_NSSWITCH),
    case("hostaliases-short-name-in-hosts", "a", "myproxy", ns_lines(S1), {S1: HEALTHY},
         hosts="192.0.2.9 myproxy\n", files={"aliases": f"myproxy {NAME}\n"},
         env={"HOSTALIASES": "@aliases"}),
    case("hostaliases-target-in-hosts", "a", "myproxy", ns_lines(S1), {S1: HEALTHY},
         hosts=PINNED, files={"aliases": f"myproxy {NAME}\n"}, env={"HOSTALIASES": "@aliases"}),
    case("hosts-5mb-name-near-the-end", "a", NAME, ns_lines(S1), {S1: HEALTHY},
         hosts=big_hosts(5 << 20, PINNED)),
    case("localdomain-empty", "a", "db", ns_lines(S1) + "search corp.test\n",
         {S1: rules({"suffix": "corp.test", "a": ["192.0.2.20"]}, ANSWER)},
         env={"LOCALDOMAIN": ""}),
    case("resolv-host-conf", "a", NAME, ns_lines(S1), {S1: HEALTHY},
         hosts=f"192.0.2.1 {NAME}\n192.0.2.2 {NAME}\n", hostconf="multi off\n",
         files={"host.conf.alt": "multi on\n"}, env={"RESOLV_HOST_CONF": "@host.conf.alt"}),
    case("resolv-conf-missing", "a", NAME, "", {"127.0.0.1": {**HEALTHY, "where": "client"}},
         missing=["resolv.conf"]),
    case("hosts-missing", "a", NAME, ns_lines(S1), {S1: HEALTHY}, missing=["hosts"]),
    case("attempts-capped-at-5", "a", NAME, ns_lines(S1) + "options timeout:1 attempts:9\n",
         {S1: rules({"silent": True})}, nominal=5.0),
    case("timeout-capped-at-30", "a", NAME, ns_lines(S1) + "options timeout:45 attempts:1\n",
         {S1: rules({"silent": True})}, nominal=30.0, slow=True),
    # The C library's fault, kept apart: after a truncated answer it waits on a TCP connection
    # that never answers without any bound; the tool's TCP try is bounded by the try's
    # time-out.
    case("truncated-then-silent-tcp", "txt", REGION, ns_lines(S1) + "options timeout:1\n",
         {S1: rules({**ANSWER, "truncate": True, "tcp_silent": True})}, nominal=1.0,
         differs="glibc waits without a bound on the TCP answer (res_send.c, send_vc); the "
                 "tool gives up after the try's time-out"),
    # The same when the server drops the TCP connection's SYN: glibc's blocking connect waits
    # for the kernel's SYN retries (two minutes), the tool for the try's time-out.
    case("truncated-then-tcp-dropped", "txt", REGION, ns_lines(S1) + "options timeout:1\n",
         {S1: {**rules({**ANSWER, "truncate": True}), "tcp_drop": True}}, nominal=1.0,
         differs="glibc's connect for TCP blocks until the kernel gives up (res_send.c, "
                 "send_vc); the tool gives up after the try's time-out"),
]


def kind_of_glibc(code):
    return {"EAI_NONAME": "notfound", "HOST_NOT_FOUND": "notfound",
            "EAI_NODATA": "nodata", "NO_DATA": "nodata",
            "EAI_AGAIN": "tryagain", "TRY_AGAIN": "tryagain",
            "EAI_FAIL": "fail", "NO_RECOVERY": "fail",
            "EAI_SYSTEM": "system"}.get(code, code)


def kind_of_tool(text):
    if text.endswith("no such host") or text.endswith("empty host name"):
        return "notfound"
    if text.endswith(" record"):
        return "nodata"
    if text.endswith("invalid name") or text.endswith("rejected the query as malformed"):
        return "fail"
    if "nsswitch.conf has a line the C library cannot parse" in text:
        return "system"
    return "tryagain"


def etc_mounts(files, missing, scratch):
    """The lab's /etc mounts, and for each name in `missing` an /etc without it: an overlay of
    /etc (in the lookup's own mount namespace, its changes kept in `scratch`) where it is
    removed. The machine's /etc is never written."""
    if not missing:
        return lab_etc.etc_mounts(files, scratch)
    upper, work = Path(scratch) / "upper", Path(scratch) / "work"
    upper.mkdir(parents=True, exist_ok=True)
    work.mkdir(parents=True, exist_ok=True)
    cmds = [f"mount -t overlay overlay -o lowerdir=/etc,upperdir={upper},workdir={work} /etc"]
    cmds += [f"rm -f /etc/{n}" for n in missing]
    cmds += [f"touch /etc/{n}" for n in files if not os.path.lexists(f"/etc/{n}")]
    return cmds + [f"mount --bind {src} /etc/{n}" for n, src in files.items()]


def query_counts(log_path, start):
    counts = {}
    with open(log_path) as f:
        f.seek(start)
        for line in f:
            addr, proto = line.split()[:2]
            counts[f"{addr}/{proto}"] = counts.get(f"{addr}/{proto}", 0) + 1
    return counts


def run_case(c, pair, work):
    d = work / c["name"]
    d.mkdir(parents=True)
    where = {a: s.get("where", "server") for a, s in c["servers"].items()}
    world = {"servers": {a: [] for a, w in where.items() if w == "server"} or {"203.0.113.99": []},
             "client": {"routes": c.get("routes", [["default", "via", "198.51.100.1"]])}}
    net = Network(world)
    procs = []
    try:
        net.build()
        for role, cmd in c.get("setup", []):
            target = {"client": net.client, "gateway": net.gateway, "server": net.server}[role]
            if cmd[0] == "ip":
                run(["ip", "-n", target, *cmd[1:]])
            else:
                net.ns(target, *cmd)
        net.verify_isolated()
        # Every ICMP error is sent: the kernel's rate limit would otherwise turn the second
        # lookup's "port unreachable" into silence.
        for ns_name in (net.gateway, net.server):
            net.ns(ns_name, "sysctl", "-qw", "net.ipv4.icmp_ratelimit=0")
        if c.get("ipv6"):
            for ns_name, link in ((net.client, "c0"), (net.gateway, "r0")):
                net.ns(ns_name, "sysctl", "-qw", f"net.ipv6.conf.{link}.accept_dad=0")
                net.ns(ns_name, "sysctl", "-qw", f"net.ipv6.conf.{link}.disable_ipv6=0")
            run(["ip", "-n", net.gateway, "addr", "add", "fe80::53/64", "dev", "r0",
                     "nodad"])
            # The client's own link-local address must be in place before the first lookup.
            for _ in range(100):
                out = run(["ip", "-n", net.client, "-6", "addr", "show", "dev", "c0",
                               "scope", "link"]).stdout
                if "inet6" in out and "tentative" not in out:
                    break
                time.sleep(0.05)
        log = d / "queries.log"
        log.touch()
        for role in ("server", "client", "gateway"):
            conf = {a: s for a, s in c["servers"].items() if where[a] == role}
            if not conf:
                continue
            (d / f"dns-{role}.json").write_text(json.dumps(conf))
            target = {"client": net.client, "gateway": net.gateway, "server": net.server}[role]
            p = subprocess.Popen(["ip", "netns", "exec", target, sys.executable,
                                  str(HERE / "dnsscript.py"), str(d / f"dns-{role}.json"),
                                  str(log)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            procs.append(p)
            if p.stdout.readline() != b"ready\n":
                raise LabError("dnsscript did not start: " + p.stderr.read().decode())
        etc = d / "etc"
        etc.mkdir()
        (etc / "resolv.conf").write_text(c["resolv"])
        (etc / "hosts").write_text("127.0.0.1 localhost\n" + c.get("hosts", ""))
        (etc / "nsswitch.conf").write_text(c.get("nsswitch", "hosts: files dns\n"))
        (etc / "host.conf").write_text(c.get("hostconf", "multi on\n"))
        for fname, text in c.get("files", {}).items():
            (d / fname).write_text(text)
        missing = c.get("missing", [])
        mounts = etc_mounts({f: etc / f for f in ("resolv.conf", "hosts", "nsswitch.conf",
                                                  "host.conf") if f not in missing},
                            missing, d / "etc-overlay")
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8"}
        for k, v in c.get("env", {}).items():
            env[k] = str(d / v[1:]) if v.startswith("@") else v
        results = {}
        for who in ("glibc", "tool"):
            start = log.stat().st_size
            script = " && ".join(mounts + [f"exec {pair} {who} {c['qtype']} '{c['qname']}'"])
            try:
                out = subprocess.run(["ip", "netns", "exec", net.client, "sh", "-c", script],
                                     capture_output=True, text=True, env=env,
                                     timeout=c["nominal"] + 5 if c.get("differs") else 120)
            except subprocess.TimeoutExpired:
                results[who] = {"ok": False, "answers": [], "code": "HANG",
                                "seconds": c["nominal"] + 5, "queries": query_counts(log, start)}
                continue
            if out.returncode != 0:
                raise LabError(f"{who}: {out.stderr.strip()}")
            r = json.loads(out.stdout)
            time.sleep(0.05)  # queries still in flight reach the log
            r["queries"] = query_counts(log, start)
            results[who] = r
            # Late answers to the first lookup must not be counted for the second.
            time.sleep(max(0.0, max((rl.get("delay", 0) for s in c["servers"].values()
                                     for rl in s.get("rules", [])), default=0) - 0.05))
        return compare(c, results["glibc"], results["tool"])
    finally:
        for p in procs:
            p.kill()
            p.wait()
        net.close()


def run_checked(c, pair, work):
    """One case; when its only problem is a time bound, it is run once more (a loaded machine
    delays one process's wake-up now and then) and both runs are reported."""
    problems, summary = run_case(c, pair, work / "first")
    if problems and all(p.startswith("time:") for p in problems):
        again, summary2 = run_case(c, pair, work / "second")
        note = f"{summary}; first run: {'; '.join(problems)}; second run: {summary2}"
        return again, note
    return problems, summary


def compare(c, g, t):
    problems = []
    if c.get("differs"):
        # A fault of the C library's: it hangs, the tool ends within the case's nominal time
        # (plus the slack) with a failure.
        if g["code"] != "HANG":
            problems.append(f"glibc no longer hangs: {g}")
        if t["ok"] or not c["nominal"] <= t["seconds"] <= c["nominal"] + SLACK:
            problems.append(f"tool: {t}")
        return problems, f"glibc hangs, tool {t['code']} {t['seconds']:.2f} s ({c['differs']})"
    if g["ok"] != t["ok"]:
        problems.append(f"outcome: glibc {g} tool {t}")
    elif g["ok"]:
        ga, ta = g["answers"], t["answers"]
        if c["qtype"] == "a":
            ga, ta = sorted(ga), sorted(ta)
        if ga != ta:
            problems.append(f"answers: glibc {g['answers']} tool {t['answers']}")
    elif kind_of_glibc(g["code"]) != kind_of_tool(t["code"]):
        problems.append(f"failure kind: glibc {g['code']} tool {t['code']!r}")
    if c.get("text") and t["code"] != c["text"]:
        problems.append(f"tool's error text: {t['code']!r}, expected {c['text']!r}")
    gq, tq = g["queries"], t["queries"]
    if c.get("total_only"):
        gq, tq = sum(gq.values()), sum(tq.values())
    if gq != tq:
        problems.append(f"queries: glibc {g['queries']} tool {t['queries']}")
    nominal = c["nominal"]
    if t["seconds"] < nominal:
        problems.append(f"time: tool {t['seconds']:.3f} s, shorter than the nominal {nominal} s")
    if g["seconds"] < nominal:
        problems.append(f"time: glibc {g['seconds']:.3f} s, shorter than the nominal "
                        f"{nominal} s (the case's figure is wrong)")
    if t["seconds"] > g["seconds"] + SLACK:
        problems.append(f"time: tool {t['seconds']:.3f} s, glibc {g['seconds']:.3f} s")
    summary = (f"glibc {'ok ' + str(g['answers']) if g['ok'] else g['code']} "
               f"{g['seconds']:.2f} s, tool {'ok ' + str(t['answers']) if t['ok'] else t['code']}"
               f" {t['seconds']:.2f} s, queries {g['queries']}")
    return problems, summary


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--pair", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--slow", action="store_true", help="also the cases that wait 30 s or more")
    ap.add_argument("cases", nargs="*")
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("SKIPPED: the side-by-side suite needs root (network namespaces)")
        return SKIP
    for tool in ("ip", "mount"):
        if shutil.which(tool) is None:
            print(f"SKIPPED: the suite needs {tool}")
            return SKIP
    pair = str(Path(args.pair).resolve())
    chosen = [c for c in CASES if c["name"] in args.cases
              or (not args.cases and (args.slow or not c.get("slow")))]
    # The longest cases first (both lookups wait the nominal time; glibc's hang is cut 5 s
    # after it), so that no long case starts last and the run ends sooner.
    chosen.sort(key=lambda c: -(2 * c["nominal"] + (5 if c.get("differs") else 0)))
    cleanup_stale()
    work = Path(tempfile.mkdtemp(prefix="ncdns-"))
    work.chmod(0o755)
    failed = 0
    began = time.monotonic()
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            futures = {pool.submit(run_checked, c, pair, work): c for c in chosen}
            for fut in concurrent.futures.as_completed(futures):
                c = futures[fut]
                try:
                    problems, summary = fut.result()
                except Exception as e:  # a fault of the suite itself: reported, not hidden
                    problems, summary = [f"suite error: {e!r}"], ""
                if problems:
                    failed += 1
                    print(f"FAIL {c['name']}: {summary}")
                    for p in problems:
                        print(f"  {p}")
                else:
                    print(f"PASS {c['name']}: {summary}")
                sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"side by side: {len(chosen)} cases in {time.monotonic() - began:.1f} s")
    print(f"{len(chosen) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
