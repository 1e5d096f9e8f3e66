#!/usr/bin/env python3
"""Benchmarks of network-checker in the network lab, printing figures beside their targets.

    bench.py --binary RELEASE_BINARY --labd LABD [--probes PROBES_JSON]
             [--debug-binary DEBUG_BINARY] [--static-binary STATIC_BINARY]
             [--runs N] [--sizes MiB,...] [--timeout-runs N] [--ca-store debian|debian-bundle-only|lab] [WHAT ...]

WHAT is any of (default: all of them; valgrind only with --debug-binary, scenarios only with
--static-binary):
  speed     the healthy run (the first service set's region), N times, against bench/shell-equivalent.sh doing the
            same checks with curl, dig, bash /dev/tcp, openssl s_client and ntpdig: median wall
            time, CPU time (user+sys) and peak RSS; target: the tool at most 1/20 of the shell's
            wall time, peak RSS at most 11 MiB; the static build (--static-binary) side by side,
            target at most 1/25 of the shell's wall time, peak RSS at most 8 MiB
  memory    peak RSS as the Apple probe page grows from 1 MiB to 1 GiB; target: flat within
            0.5 MiB (each build; the static one also at most 8 MiB)
  scenarios peak RSS of each build in every scenario of the lab (lab.py --rss: GNU time as the
            binary's parent); target for the static build: at most 8 MiB in every scenario
  ca        openings of the CA bundle and hashed-directory files in one healthy run (strace),
            target at most one load per process; and the time OpenSSL takes to load Debian's
            bundle
  timeouts  dropped and unanswered packets: each time-out's gap in the report stamps; target:
            nominal <= gap < nominal + 100 ms (the captive fetch's, NTP's and the TCP and TLS
            probes' time-outs, as the build's probes.json gives them)
  valgrind  the debug binary under valgrind --leak-check=full, a healthy run and a run full of
            error paths; target: no error, no definite leak

What the tool probes (hosts, pages, ports, time-outs) comes from the build's probes.json, as
in the lab: beside labd's build directory unless --probes names it.

Runs as root (network namespaces). Every packet stays inside the lab's own namespaces. Exit
status 0 when every target measured was met, 1 when one was missed or a run went wrong.
"""

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH_DIR.parent / "lab"))
# The network lab's parts: namespaces, certificates, labd config, expected lines.
from labkit.certs import make_certs  # noqa: E402
from labkit.config import SCENARIO_DIR, Lab  # noqa: E402
from labkit.errors import Failure, LabError, run  # noqa: E402
from labkit.etc import make_etc  # noqa: E402
from labkit.expect import PLACEHOLDERS, match_lines, parse_expected  # noqa: E402
from labkit.labd_config import labd_config  # noqa: E402
from labkit.netns import Network, cleanup_stale, stop  # noqa: E402
from labkit.report_line import split as split_stamp  # noqa: E402
from labkit.runner import run_scenario  # noqa: E402
from labkit.world import PORTAL_HOST, default_probes_path, load_probes, merge_world  # noqa: E402

MiB = 1024 * 1024
PLAIN_ENV = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "LANG": "C.UTF-8"}
HEALTHY_EXPECTED = SCENARIO_DIR / "open-internet-eur.expected"

verdicts = []  # (target, met, figures)
PROBES = None  # what the tool probes (world.Probes), read by main from the build's probes.json


def verdict(target, met, figures):
    verdicts.append((target, met, figures))
    print(f"  => {'MET' if met else 'MISSED'}: {target}: {figures}", flush=True)


def compile_helper(src, out, libs=()):
    run(["g++", "-std=c++20", "-O2", "-Wall", "-Wextra", "-o", str(out), str(src), *libs])
    return out


class Stats:
    def __init__(self, line):
        wall, user, sys_, rss, status = (int(x) for x in line.split())
        self.wall = wall / 1e9
        self.cpu = (user + sys_) / 1e6
        self.rss_kib = rss
        self.status = status

    @property
    def exit_code(self):
        return os.waitstatus_to_exitcode(self.status)


class Bench:
    """One lab network, its labd, and a copy of a binary to run in the client namespace."""

    def __init__(self, args, work, name, world, ca_store="debian"):
        self.args, self.work = args, work
        self.dir = work / name
        self.dir.mkdir()
        certs = work / "certs"
        if not certs.exists():
            make_certs(certs, PROBES.names)
        self.certs = certs
        self.etc = self.dir / "etc"
        bundle_only = ca_store == "debian-bundle-only"
        make_etc(self.etc, certs, "", trust="bundle-only" if bundle_only else "hashed")
        if ca_store in ("debian", "debian-bundle-only"):
            add_debian_roots(self.etc / "ssl" / "certs", certs / "lab-ca.pem",
                             hashed=not bundle_only)
        self.world = world
        self.net = Network(world)
        self.labd = None
        self.extra = []

    def __enter__(self):
        try:
            (self.dir / "labd.conf").write_text(labd_config(self.world, self.certs))
            self.net.build()
            self.net.verify_isolated()
            self.labd_log = open(self.dir / "labd.log", "wb")
            self.labd = subprocess.Popen(
                ["ip", "netns", "exec", self.net.server, str(self.args.labd),
                 str(self.dir / "labd.conf")], stdout=subprocess.PIPE, stderr=self.labd_log)
            if self.labd.stdout.readline() != b"ready\n":
                raise LabError("labd did not start: " + (self.dir / "labd.log").read_text())
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for proc in [self.labd, *self.extra]:
            stop(proc)
        self.net.close()

    def server_process(self, argv):
        """Starts a process in the server namespace that prints "ready" once it serves."""
        proc = subprocess.Popen(["ip", "netns", "exec", self.net.server, *argv],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.extra.append(proc)
        if proc.stdout.readline() != "ready\n":
            raise LabError(f"{argv[0]} did not start: {proc.stderr.read()}")
        return proc

    def exe_copy(self, binary, label):
        d = self.dir / label
        d.mkdir()
        d.chmod(0o755)
        exe = d / "network-checker"
        shutil.copy2(binary, exe)
        return exe

    def run(self, argv, cwd, timeout=120, env=None):
        """Runs argv in the client namespace, stdin at EOF; returns (stdout, stderr, Stats)."""
        result = self.dir / "result.txt"
        if result.exists():
            result.unlink()
        r = subprocess.run([str(self.args.launch), str(result), f"/run/netns/{self.net.client}",
                            str(self.etc), str(cwd), *map(str, argv)],
                           stdin=subprocess.DEVNULL, capture_output=True, env={**PLAIN_ENV, **(env or {})},
                           timeout=timeout)
        if r.returncode != 0 or not result.exists():
            raise LabError(f"launch failed ({r.returncode}): {r.stderr.decode()}")
        return (r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace"),
                Stats(result.read_text()))


def add_debian_roots(certs_dir, lab_ca, hashed=True):
    """Makes the lab's trust store look like a real machine's: Debian's roots (bundle and,
    unless `hashed` is false, the hashed directory) plus the lab CA, so loading it costs what
    it costs in the field. Without the hashed directory the store is laid out as several
    other distributions ship it: the bundle alone."""
    bundle = Path("/etc/ssl/certs/ca-certificates.crt")
    if not bundle.exists():
        raise LabError("Debian's CA bundle is missing (package ca-certificates)")
    (certs_dir / "ca-certificates.crt").write_text(bundle.read_text() + lab_ca.read_text())
    for entry in Path("/etc/ssl/certs").iterdir() if hashed else ():
        if re.fullmatch(r"[0-9a-f]{8}\.\d+", entry.name) and not (certs_dir / entry.name).exists():
            shutil.copy(entry.resolve(), certs_dir / entry.name)


def healthy_world():
    return merge_world(PROBES, {})


# ---- what the tool probes (PROBES, from probes.json) -------------------------------------

def seconds(name):
    """One of the tool's time-outs, in seconds: captive_fetch, ntp, connect."""
    return PROBES.data["timeouts_ms"][name] / 1000


def service_set(k):
    """The k-th service set (0: the global one, which the healthy run checks)."""
    return PROBES.data["service_sets"][k]


def port_of(host, kind):
    """The port of the tool's first `kind` probe ("tcp", "tls", "ntp", "http") of `host`."""
    return next(p["port"] for p in PROBES.data["probes"] if p["host"] == host and p["kind"] == kind)


def body_probe():
    """The captive probe whose page's contents are checked: the one that reads a whole body."""
    return next(p for p in PROBES.data["captive_probes"] if p["contents"])


def shell_plan(path):
    """What bench/shell-equivalent.sh checks, as the tool does in a healthy global-region run:
    the captive pages, the region record, and the time server and every TCP and TLS endpoint of
    the global set, with the tool's time-outs."""
    first = service_set(0)
    hosts = {v for k, v in first.items() if k not in ("name", "txt_answer")
             and isinstance(v, str)} | set(first["brokers"])
    lines = ["timeouts " + " ".join(f"{seconds(t):g}" for t in ("captive_fetch", "ntp", "connect"))]
    for p in PROBES.data["captive_probes"]:
        length = "-" if p["length"] is None else str(p["length"])
        lines.append(f"captive {p['url']} {p['code']} {length} {p['contents'] or ''}".rstrip())
    lines.append(f"region {PROBES.data['region_txt_name']} {first['txt_answer']}")
    captive_hosts = {p["host"] for p in PROBES.data["captive_probes"]}
    endpoints = {}
    for p in PROBES.data["probes"]:
        # A probe the script has no check for would leave the comparison short without a word:
        # a new kind, or an HTTP fetch of anything but a captive page, stops the benchmark.
        if p["kind"] not in ("http", "ntp", "tcp", "tls") or \
                (p["kind"] == "http" and p["host"] not in captive_hosts):
            raise LabError(
                f"probes.json has a {p['kind']} probe of {p['host']}:{p['port']} "
                f"({p['section']}) that bench/shell-equivalent.sh does not check; teach "
                f"bench.py:shell_plan and the script to make it")
        if p["host"] not in hosts:
            continue
        if p["kind"] == "ntp":
            endpoints.setdefault((p["host"], None), "ntp")
        elif p["kind"] in ("tcp", "tls"):
            key = (p["host"], p["port"])
            if endpoints.get(key) != "tls":
                endpoints[key] = p["kind"]
    for (host, port), kind in endpoints.items():
        lines.append(f"ntp {host}" if kind == "ntp" else f"{kind} {host} {port}")
    path.write_text("\n".join(lines) + "\n")
    return path


def report_problems(out, expected_text):
    """Lines of the tool's report that do not match the expected report, or None."""
    subst = {**PLACEHOLDERS, "DIR": ".*"}
    expected = parse_expected(expected_text, subst)
    actual = [split_stamp(line) for line in out.rstrip("\n").split("\n")]
    bad = match_lines(expected, actual)
    return None if bad is None else f"differs near expected line {bad + 1}"


def stamps(out):
    """(seconds, message) of every stamped report line."""
    lines = []
    for line in out.split("\n"):
        ms, msg = split_stamp(line)
        if ms is not None:
            lines.append((ms / 1000, msg))
    return lines


def mib(kib):
    return kib / 1024


# ---- speed -----------------------------------------------------------------------------------

def bench_speed(args, work):
    answer = lab.PROBES["service_sets"][0]["txt_answer"]
    print(f"\n== speed: healthy run (region {answer}, CA store: {args.ca_store}), "
          f"{args.runs} runs each", flush=True)
    ok = True
    with Bench(args, work, "speed", healthy_world(), args.ca_store) as b:
        exe = b.exe_copy(args.binary, "tool")
        tool, phases = [], []
        static_exe = b.exe_copy(args.static_binary, "static") if args.static_binary else None
        static, static_phases = [], []
        for k in range(args.runs):
            # The two builds take turns, so a slow spell of the machine hits both alike.
            for label, binary, runs, stretches in (("tool", exe, tool, phases),
                                                   ("static", static_exe, static, static_phases)):
                if binary is None:
                    continue
                out, err, st = b.run([binary], binary.parent)
                problem = report_problems(out, HEALTHY_EXPECTED.read_text())
                if st.exit_code != 0 or err or problem:
                    print(f"  {label} run {k + 1} went wrong: exit {st.exit_code}, stderr "
                          f"{err!r}, {problem}\n{out}")
                    ok = False
                runs.append(st)
                stretches.append(phase_times(out, st.wall))
        # What a lazy lookup of the roots would give: with SSL_CERT_FILE naming no file,
        # OpenSSL skips the bundle and finds the lab CA in the hashed directory on demand.
        lazy = []
        for k in range(args.runs):
            out, err, st = b.run([exe], exe.parent, env={"SSL_CERT_FILE": "/nonexistent"})
            if report_problems(out, HEALTHY_EXPECTED.read_text()) is None and not err:
                lazy.append(st)
        script = BENCH_DIR / "shell-equivalent.sh"
        plan = shell_plan(b.dir / "shell-plan.txt")
        shell = []
        for k in range(args.runs):
            out, err, st = b.run(["/bin/bash", script, plan], b.dir, timeout=300)
            if st.exit_code != 0 or "ALL OK" not in out:
                print(f"  shell run {k + 1} went wrong: exit {st.exit_code}\n{out}{err}")
                ok = False
            shell.append(st)

    def med(xs, f):
        return statistics.median(f(x) for x in xs)

    print(f"  {'':22}{'wall ms':>10}{'cpu ms':>10}{'peak RSS MiB':>14}")
    rows = [("network-checker", tool)] + ([("network-checker static", static)] if static else [])
    for name, xs in rows + [("shell-equivalent.sh", shell)]:
        print(f"  {name:22}{med(xs, lambda s: s.wall) * 1000:10.1f}"
              f"{med(xs, lambda s: s.cpu) * 1000:10.1f}{med(xs, lambda s: mib(s.rss_kib)):14.2f}")
        print(f"  {'':22}(wall ms of each run: "
              f"{', '.join(f'{s.wall * 1000:.1f}' for s in xs)})")
    if lazy:
        print(f"  experiment: network-checker with SSL_CERT_FILE=/nonexistent (roots looked up in "
              f"the hashed directory only): wall {med(lazy, lambda s: s.wall) * 1000:.1f} ms, "
              f"cpu {med(lazy, lambda s: s.cpu) * 1000:.1f} ms, "
              f"peak RSS {med(lazy, lambda s: mib(s.rss_kib)):.2f} MiB")
    print("  where the tool's time goes (median over runs, from its report stamps, ms):")
    print(f"    {'':46}{'dynamic':>8}{'static' if static else '':>8}")
    for key in phases[0]:
        cols = [statistics.median(p[key] for p in phases)]
        if static_phases:
            cols.append(statistics.median(p.get(key, 0.0) for p in static_phases))
        print(f"    {key:46}" + "".join(f"{c:8.1f}" for c in cols))
    tw, sw = med(tool, lambda s: s.wall), med(shell, lambda s: s.wall)
    ratio = sw / tw
    verdict("healthy run wall time <= 1/20 of the shell equivalent's", ok and ratio >= 20,
            f"tool {tw * 1000:.1f} ms, shell {sw * 1000:.1f} ms, ratio 1/{ratio:.1f}")
    peak = max(mib(s.rss_kib) for s in tool)
    verdict("peak RSS <= 11 MiB (healthy run, largest of the runs)", ok and peak <= 11,
            f"{peak:.2f} MiB")
    if static:
        stw = med(static, lambda s: s.wall)
        verdict("static build: healthy run wall time <= 1/25 of the shell equivalent's",
                ok and sw / stw >= 25, f"static {stw * 1000:.1f} ms, shell {sw * 1000:.1f} ms, "
                f"ratio 1/{sw / stw:.1f} (dynamic 1/{ratio:.1f})")
        speak = max(mib(s.rss_kib) for s in static)
        verdict("static build: peak RSS <= 8 MiB (healthy run, largest of the runs)",
                ok and speak <= 8, f"{speak:.2f} MiB (dynamic {peak:.2f} MiB)")
    return tw


def phase_times(out, wall):
    """Milliseconds spent in each stretch of the report, from its stamps; the rest of the wall
    time is loading, start-up before the first stamp, and exit."""
    lines = stamps(out)
    marks = {}
    # The sections after the first, as a run for an unknown region prints them (probes.json).
    sections = dict.fromkeys(h.split(":")[0] for h in PROBES.data["sections"]["every_set"][1:])
    for t, msg in lines:
        for key in [*sections, "END"]:
            if msg.startswith(key) and key not in marks:
                marks[key] = t
    keys = list(marks)
    result = {"start to CAPTIVE PORTAL CHECK (incl. network)": marks[keys[0]] * 1000}
    for a, z in zip(keys, keys[1:]):
        result[a.split(":")[0].lower()] = (marks[z] - marks[a]) * 1000
    first_ssl = next((t for t, m in lines if "SSL connect" in m), None)
    last_tcp = max((t for t, m in lines if "TCP connect" in m and "8884" in m), default=None)
    if first_ssl is not None and last_tcp is not None:
        result["  of which first TLS (after MQTT TCP)"] = (first_ssl - last_tcp) * 1000
    result["outside the stamps (load, start-up, exit)"] = (wall - marks["END"]) * 1000
    return result


# ---- memory ----------------------------------------------------------------------------------

def bench_memory(args, work):
    probe = body_probe()
    print(f"\n== memory: peak RSS as the page of {probe['url']} grows (read for at most "
          f"{seconds('captive_fetch'):g} s)", flush=True)
    addr = PROBES.addresses[probe["host"]]
    builds = [("dynamic", args.binary)] + (
        [("static", args.static_binary)] if args.static_binary else [])
    for build, binary in builds:
        rows, ok = [], True
        for size_mib in args.sizes:
            size = int(size_mib * MiB)
            world = healthy_world()
            world["servers"][addr] = []  # the address stays, labd leaves it to body_server
            with Bench(args, work, f"memory-{build}-{size_mib}", world, args.ca_store) as b:
                server = b.server_process([sys.executable, str(BENCH_DIR / "body_server.py"),
                                           addr, str(port_of(probe["host"], "http")), str(size),
                                           "60", probe["contents"]])
                exe = b.exe_copy(binary, "tool")
                out, err, st = b.run([exe], exe.parent)
                server.send_signal(signal.SIGTERM)
                sent_lines = server.communicate(timeout=10)[0]
            sent = sum(int(x) for x in re.findall(r"sent (\d+)", sent_lines))
            line = next((m.strip() for _, m in stamps(out) if probe["url"] in m), "no line")
            if st.exit_code != 0 or err or sent == 0:
                print(f"  run with {size_mib} MiB went wrong: exit {st.exit_code}, {err!r}\n{out}")
                ok = False
            rows.append((size_mib, mib(st.rss_kib), sent, st.wall, line))
        print(f"  {build} build:")
        print(f"  {'body MiB':>9}{'peak RSS MiB':>14}{'bytes served':>14}{'wall s':>8}  "
              "the probe's line")
        for size_mib, rss, sent, wall, line in rows:
            print(f"  {size_mib:9g}{rss:14.2f}{sent:14d}{wall:8.2f}  {line[:90]}")
        spread = max(r[1] for r in rows) - min(r[1] for r in rows)
        prefix = "static build: " if build == "static" else ""
        verdict(f"{prefix}peak RSS flat within 0.5 MiB from the smallest to the largest body",
                ok and spread <= 0.5, f"spread {spread:.2f} MiB over "
                f"{', '.join(f'{r[0]:g}' for r in rows)} MiB")
        if build == "static":
            top = max(r[1] for r in rows)
            verdict("static build: peak RSS <= 8 MiB with every body size", ok and top <= 8,
                    f"largest {top:.2f} MiB")


# ---- CA store --------------------------------------------------------------------------------

CA_PATH_RE = re.compile(r'openat\([^"]*"([^"]*(?:ca-certificates\.crt|cert\.pem|/certs/?|'
                        r'/[0-9a-f]{8}\.\d+))"')


def bench_ca(args, work):
    print("\n== CA store: loads per process, and the cost of one load", flush=True)
    if shutil.which("strace") is None:
        print("  strace is missing (scripts/install-deps.sh installs it)")
        verdict("CA store loaded at most once per process", False, "not measured")
        return
    with Bench(args, work, "ca", healthy_world(), "debian") as b:
        exe = b.exe_copy(args.binary, "tool")
        trace = b.dir / "strace.txt"
        out, err, st = b.run(["/usr/bin/strace", "-f", "-qq", "-e", "trace=openat,open",
                              "-o", trace, exe], exe.parent)
        problem = report_problems(out, HEALTHY_EXPECTED.read_text())
        opened = {}
        for line in trace.read_text().splitlines():
            m = CA_PATH_RE.search(line)
            if m and "= -1 " not in line:  # a name looked for but not there is no file read
                opened[m.group(1)] = opened.get(m.group(1), 0) + 1
    handshakes = out.count("SSL connect")
    bundle = sum(n for p, n in opened.items() if p.endswith(("ca-certificates.crt", "cert.pem")))
    hashed = sum(n for p, n in opened.items() if re.search(r"/[0-9a-f]{8}\.\d+$", p))
    print(f"  TLS handshakes in the run: {handshakes}; files of the CA store opened:")
    for p, n in sorted(opened.items()):
        print(f"    {n} x {p}")
    ok = st.exit_code == 0 and problem is None and handshakes > 1
    verdict("CA bundle loaded at most once per process", ok and bundle <= 1,
            f"bundle opened {bundle} time(s), hashed-directory files opened {hashed} time(s), "
            f"over {handshakes} handshakes")
    helper = compile_helper(BENCH_DIR / "ca_load.cpp", work / "ca_load", ["-lssl", "-lcrypto"])
    r = run([str(helper), "20"])
    print(f"  loading Debian's bundle into a fresh context (20 rounds): {r.stdout.strip()}")


# ---- time-outs -------------------------------------------------------------------------------

def timeout_cases():
    """Each time-out of the run below: what it is, the line that shows it, and its nominal value
    in seconds."""
    first, pages = service_set(0), PROBES.data["captive_probes"]
    api, firmware = first["api_host"], first["firmware_host"]
    return [
        ("captive HTTP, packets dropped", "^  " + re.escape(pages[0]["url"]),
         seconds("captive_fetch")),
        ("captive HTTP, server never answers", "^  " + re.escape(pages[1]["url"]),
         seconds("captive_fetch")),
        ("NTP, packets dropped", "^  " + re.escape(first["time_server"]), seconds("ntp")),
        ("TLS, server never answers the handshake",
         "^    SSL connect " + re.escape(f"{PROBES.addresses[api]}:{port_of(api, 'tls')}"),
         seconds("connect")),
        ("TCP, packets dropped",
         "^    TCP connect " + re.escape(f"{PROBES.addresses[firmware]}:{port_of(firmware, 'tcp')}"),
         seconds("connect")),
    ]


def timeout_world():
    first, pages = service_set(0), PROBES.data["captive_probes"]
    api = first["api_host"]
    return merge_world(PROBES, {
        "drop": [PROBES.addresses[h] for h in (pages[0]["host"], first["time_server"],
                                            first["firmware_host"])],
        "routes": [[pages[1]["host"], "*", "hang"]],
        "servers": {PROBES.addresses[api]: [f"tcp {port_of(api, 'tls')} hold"]},
    })


def bench_timeouts(args, work):
    print(f"\n== time-outs: gaps in the report stamps, {args.timeout_runs} run(s)", flush=True)
    cases = timeout_cases()
    gaps = {label: [] for label, _, _ in cases}
    ok = True
    with Bench(args, work, "timeouts", timeout_world(), args.ca_store) as b:
        exe = b.exe_copy(args.binary, "tool")
        for k in range(args.timeout_runs):
            out, err, st = b.run([exe], exe.parent, timeout=180)
            if st.exit_code != 0 or err:
                ok = False
            lines = stamps(out)
            for label, regex, _ in cases:
                hit = [i for i, (_, m) in enumerate(lines) if re.search(regex, m)]
                if not hit or hit[0] == 0 or lines[hit[0]][1].endswith("[OK]"):
                    print(f"  run {k + 1}: no failing line for {label}\n{out}")
                    ok = False
                    continue
                i = hit[0]
                gaps[label].append(lines[i][0] - lines[i - 1][0])
    print(f"  {'time-out':42}{'nominal s':>10}{'gaps s':>24}{'over, ms':>10}")
    worst_over, worst_under = 0.0, 0.0
    for label, _, nominal in cases:
        g = gaps[label]
        if not g:
            continue
        over = max(x - nominal for x in g)
        under = min(x - nominal for x in g)
        worst_over, worst_under = max(worst_over, over), min(worst_under, under)
        print(f"  {label:42}{nominal:10.1f}{', '.join(f'{x:.3f}' for x in g):>24}"
              f"{over * 1000:10.0f}")
    met = ok and all(gaps.values()) and worst_under >= 0 and worst_over < 0.1
    verdict("every time-out within [nominal, nominal + 100 ms)", met,
            f"largest excess {worst_over * 1000:.0f} ms, "
            f"{'none below nominal' if worst_under >= 0 else f'one {-worst_under * 1000:.0f} ms below'}")


# ---- every lab scenario ----------------------------------------------------------------------

def bench_scenarios(args, work):
    names = sorted(p.stem for p in SCENARIO_DIR.glob("*.json"))
    print(f"\n== scenarios: peak RSS in each of the lab's {len(names)} scenarios "
          "(GNU time as the binary's parent; the largest of a scenario's cases)", flush=True)
    builds = [("dynamic", args.binary), ("static", args.static_binary)]
    table, failed = {}, {}
    for build, binary in builds:
        # Every scenario also checks the explainer installed beside the binary, as lab.py does.
        lab = Lab(binary=binary, labd=args.labd, probes=PROBES, measure_rss=True)
        d = work / f"scenarios-{build}"
        d.mkdir()
        for name in names:
            try:
                verdict_, why = run_scenario(lab, name, d)
            except (Failure, LabError) as e:
                verdict_, why = "fail", str(e)
            if verdict_ == "fail":
                failed.setdefault(build, []).append(name)
            peak = lab.peak_rss(name)
            table.setdefault(name, {})[build] = (verdict_, peak)
    print(f"  {'scenario':34}{'dynamic MiB':>12}{'static MiB':>12}")
    for name in names:
        cols = []
        for build, _ in builds:
            verdict_, peak = table[name].get(build, ("fail", None))
            text = f"{mib(peak):.2f}" if peak else "-"
            cols.append(text + ("" if verdict_ == "pass" else f" ({verdict_})"))
        print(f"  {name:34}" + "".join(f"{c:>12}" for c in cols))
    for build, names_ in failed.items():
        print(f"  {build} build: scenarios that failed: {', '.join(names_)}")
    static_peaks = [table[n]["static"][1] for n in names if table[n]["static"][1]]
    top = max(static_peaks, default=0)
    worst = max(names, key=lambda n: table[n]["static"][1] or 0)
    verdict("static build: peak RSS <= 8 MiB in every lab scenario",
            bool(static_peaks) and not failed.get("static") and mib(top) <= 8,
            f"largest {mib(top):.2f} MiB ({worst}), {len(static_peaks)} scenarios measured"
            + (f", {len(failed['static'])} failed" if failed.get("static") else ""))


# ---- valgrind --------------------------------------------------------------------------------

def error_world():
    """A run through the error paths: dropped, refused, untrusted, expired, wrong name, hung,
    a failed region lookup (every service set), a kiss-of-death NTP answer."""
    g, c, pages = service_set(0), service_set(1), PROBES.data["captive_probes"]
    at = PROBES.addresses
    mqtt = port_of(g["brokers"][0], "tls")
    return merge_world(PROBES, {
        "drop": [at[pages[0]["host"]], at[g["time_server"]], at[g["firmware_host"]]],
        "routes": [[pages[1]["host"], "*", "respond", "404", "-", "not found"],
                   [pages[2]["host"], "*", "respond", "302",
                    f"http://{PORTAL_HOST}/", ""]],
        "dns": {PROBES.data["region_txt_name"]: {"rcode": "nxdomain"},
                c["api_host"]: {"rcode": "servfail"}},
        "servers": {at[g["brokers"][0]]: [], at[g["brokers"][1]]: [f"tls {mqtt} untrusted"],
                    at[g["brokers"][2]]: [f"tls {mqtt} expired"],
                    at[g["api_host"]]: [f"tls {port_of(g['api_host'], 'tls')} wrong-name"],
                    at[c["brokers"][0]]: [f"tls {mqtt} self-signed"],
                    at[c["brokers"][1]]: [f"tcp {mqtt} accept"],
                    at[c["time_server"]]: ["ntp kiss-rate"], at[c["firmware_host"]]: []},
    })


def bench_valgrind(args, work):
    print("\n== valgrind: debug binary, --leak-check=full, definite leaks are errors", flush=True)
    if shutil.which("valgrind") is None:
        verdict("no valgrind error, no definite leak", False, "valgrind is missing")
        return
    ok, findings = True, []
    for name, world in (("healthy", healthy_world()), ("error-paths", error_world())):
        with Bench(args, work, f"valgrind-{name}", world, args.ca_store) as b:
            exe = b.exe_copy(args.debug_binary, "tool")
            log = b.dir / "valgrind.log"
            out, err, st = b.run(["/usr/bin/valgrind", "--leak-check=full",
                                  "--errors-for-leak-kinds=definite", "--error-exitcode=99",
                                  "--num-callers=30", f"--log-file={log}", exe],
                                 exe.parent, timeout=600)
            text = log.read_text()
            if args.keep:
                (b.dir / "report.txt").write_text(out)
        summary = re.search(r"ERROR SUMMARY: (\d+) errors", text)
        definite = re.search(r"definitely lost: ([\d,]+) bytes in ([\d,]+) blocks", text)
        in_use = re.search(r"in use at exit: ([\d,]+) bytes", text)
        failed = sum(1 for _, m in stamps(out) if m.startswith("    ") and not m.endswith("[OK]"))
        print(f"  {name}: exit {st.exit_code}, {summary.group(0) if summary else 'no summary'}, "
              f"definitely lost: {definite.group(1) if definite else 0} bytes, in use at exit: "
              f"{in_use.group(1) if in_use else '?'} bytes"
              f", {failed} probe lines with an error, wall {st.wall:.1f} s")
        if "END" not in out:
            ok = False
            findings.append(f"{name}: the run did not reach END\n{out}")
        if st.exit_code != 0 or not summary or summary.group(1) != "0":
            ok = False
            findings.append(f"{name}: valgrind log {log}:\n{text}")
        if name == "error-paths" and failed < 8:
            ok = False
            findings.append(f"{name}: only {failed} failing probes; the error paths were not run")
    for f in findings:
        print("  " + f.replace("\n", "\n  "))
    verdict("no valgrind error and no definite leak (healthy and error-path runs)", ok,
            "clean" if ok else "see above")


# ---- main ------------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--binary", required=True, help="the binary to measure (a release build)")
    ap.add_argument("--labd", required=True)
    ap.add_argument("--probes", help="what the tool probes (default: probes.json of labd's build)")
    ap.add_argument("--debug-binary", help="a debug build, for the valgrind runs")
    ap.add_argument("--static-binary", help="the static release build, measured side by side")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--timeout-runs", type=int, default=1)
    ap.add_argument("--sizes", default="1,16,256,1024", help="Apple page sizes in MiB")
    ap.add_argument("--ca-store", choices=("debian", "debian-bundle-only", "lab"), default="debian",
                    help="the client's trusted roots: Debian's plus the lab CA, or the lab CA")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    ap.add_argument("what", nargs="*", help="speed, memory, ca, timeouts, valgrind")
    args = ap.parse_args()
    args.sizes = [float(x) for x in args.sizes.split(",")]
    unknown = set(args.what) - {"speed", "memory", "ca", "timeouts", "valgrind", "scenarios"}
    if unknown:
        ap.error(f"unknown benchmark {sorted(unknown)}")
    if args.runs < 1 or args.timeout_runs < 1 or args.runs > 100 or args.timeout_runs > 10:
        ap.error("--runs must be 1..100 and --timeout-runs 1..10")
    what = args.what or ["speed", "memory", "ca", "timeouts"] + (
        ["valgrind"] if args.debug_binary else []) + (
        ["scenarios"] if args.static_binary else [])
    if "valgrind" in what and not args.debug_binary:
        ap.error("valgrind needs --debug-binary")
    if "scenarios" in what and not args.static_binary:
        ap.error("scenarios needs --static-binary")
    if os.geteuid() != 0:
        print("bench: needs root (network namespaces)")
        return 77
    for path in (args.binary, args.labd, args.debug_binary, args.static_binary):
        if path and not os.access(path, os.X_OK):
            print(f"bench: {path} is missing; build and install first")
            return 1
    for tool in ("ip", "openssl", "g++"):
        if shutil.which(tool) is None:
            print(f"bench: needs {tool} (scripts/install-deps.sh)")
            return 1

    global PROBES
    try:
        PROBES = load_probes(args.probes or default_probes_path(args.labd))
    except LabError as e:
        print(f"bench: {e}")
        return 1
    cleanup_stale()
    work = Path(tempfile.mkdtemp(prefix="nclab-bench-"))
    work.chmod(0o755)
    try:
        args.launch = compile_helper(BENCH_DIR / "launch.cpp", work / "launch")
        print(f"network-checker benchmarks, {time.strftime('%Y-%m-%d %H:%M %Z')}, "
              f"{os.cpu_count()} cores, binary {args.binary}")
        for w in what:
            globals()[f"bench_{w}"](args, work)
    except LabError as e:
        print(f"bench: {e}")
        return 1
    finally:
        if args.keep:
            print(f"work directory kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("\n== summary")
    for target, met, figures in verdicts:
        print(f"  {'MET   ' if met else 'MISSED'} {target}: {figures}")
    return 0 if verdicts and all(met for _, met, _ in verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())
