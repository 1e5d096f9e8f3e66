#!/usr/bin/env python3
"""Peak memory and wall time of network-checker-explain on the worst inputs within its bound.

    python3 bench/explain_bench.py [--explainer PATH] [--runs N] [--keep DIR]

The explainer reads at most 4 MiB or 20000 lines of a file; every input here stays within
that (or just reaches it) and is shaped to make one part of it work hardest: address lists
(`servers:` lines full of addresses), lines wrapped by a mail program, a finding on every line,
lines as long as the bound allows, lines it cannot place, sections by the thousand. Each is
explained in text and in JSON form under GNU time (its peak RSS is the explainer's alone, not
this interpreter's); the best of --runs runs is printed. The target is under 64 MiB and 1 s
per input: the figures are printed and marked, not asserted (exit 0 unless a run fails).

Needs /usr/bin/time (GNU time).
"""

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

MAX_BYTES = 4 * 1024 * 1024
MAX_LINES = 20000
TARGET_KIB = 64 * 1024
TARGET_S = 1.0

HEAD = ["BEGIN (version 1.0.9 2021-02-25)", "", "NETWORK CHECK", "  Default gateway: 198.51.100.1",
        "  Interface:       c0", "  IP:              198.51.100.10",
        "  Subnet mask:     255.255.255.0", ""]
TAIL_LINES = ["END"]


def stamped(messages):
    return "".join(f"{i / 1000 % 1000:9.3f} {m}\n" for i, m in enumerate(messages))


def fill(make, limit_bytes=MAX_BYTES, limit_lines=MAX_LINES):
    """HEAD, then make(k) (a list of messages) for k = 0, 1, ... while the report stays within
    the bound, then END."""
    msgs = list(HEAD)
    size = len(stamped(msgs + TAIL_LINES))
    k = 0
    while True:
        part = make(k)
        grown = len(stamped(part)) + 10 * len(part)
        if size + grown > limit_bytes or len(msgs) + len(part) + 1 > limit_lines:
            break
        msgs += part
        size += grown
        k += 1
    return stamped(msgs + TAIL_LINES)


def addr(n):
    return f"10.{n >> 16 & 255}.{n >> 8 & 255}.{n & 255}"


def servers_few_long(per_line):
    """API sections whose `servers:` line holds `per_line` addresses, each connected to."""
    def make(k):
        base = k * per_line
        return [f"API CONNECTION: api{k}.lumivane.com",
                "  servers: " + ", ".join(addr(base + i) for i in range(per_line)), ""]
    return fill(make)


def sinkholed(per_line, address):
    """`servers:` lines full of one sinkhole address (each entry a finding of its own) under a
    header of long names."""
    names = ", ".join(f"api-{i}-{'n' * 40}.lumivane.com" for i in range(4))
    def make(k):
        return [f"API CONNECTION: {names}", "  servers: " + ", ".join([address] * per_line), ""]
    return fill(make)


def servers_with_connects(k):
    return ["MQTT CONNECTION: mqtt-a.lumivane.com, mqtt-b.lumivane.com, mqtt.lumivane.com",
            "  brokers: " + ", ".join(addr(k * 40 + i) for i in range(40))] + \
        [f"    TCP connect {addr(k * 40 + i)}:8884: dial tcp {addr(k * 40 + i)}:8884: i/o timeout"
         for i in range(3)] + [""]


def wrapped_errors(k):
    """A lookup error as a mail program wraps it at 72 columns: three short lines."""
    return ["MQTT CONNECTION: mqtt-a.lumivane.com, mqtt-b.lumivane.com, mqtt.lumivane.com",
            f"  error: DNS A record fetch for 'mqtt-a{k}.lumivane.com': lookup",
            f"mqtt-a{k}.lumivane.com on 203.0.113.53:53: server failure",
            "(servfail)", ""]


def wrapped_report():
    # Unstamped continuation lines: the stamped() helper stamps every message, so the lines
    # are joined by hand here.
    text = stamped(HEAD)
    k, lines = 0, len(HEAD)
    while lines + 6 < MAX_LINES and len(text) + 400 < MAX_BYTES:
        a, b, c, d, e = wrapped_errors(k)
        text += (f"    0.100 {a}\n    0.100 {b}\n{c}\n{d}\n    0.100 {e}\n")
        k += 1
        lines += 5
    return text + "    0.200 END\n"


def finding_every_line(k):
    """A refused connect per line, each to its own address: a finding line and a detail each."""
    return [f"    TCP connect {addr(k)}:443: dial tcp {addr(k)}:443: connection refused"]


def many_findings():
    msgs = list(HEAD) + ["API CONNECTION: api.lumivane.com",
                         "  servers: " + ", ".join(addr(i) for i in range(64))]
    i = 0
    while len(msgs) + 2 < MAX_LINES:
        msgs += finding_every_line(i)
        i += 1
    return stamped(msgs + ["", "END"])


def long_lines(count):
    """`count` lines sharing the byte bound, each an error naming a long host."""
    room = MAX_BYTES // count - 100
    def make(k):
        return [f"  time.lumivane.com: error: lookup {'x' * room}.lumivane.com on "
                f"203.0.113.53:53: no such host"]
    msgs = list(HEAD) + ["NETWORK TIME SYNCHRONIZATION"]
    for k in range(count):
        msgs += make(k)
    text = stamped(msgs + ["", "END"])
    return text[:MAX_BYTES]


def unplaced(k):
    return [f"  something the explainer has never seen, number {k}, " + "y" * 120]


def sections_only(k):
    return ["API CONNECTION: api.lumivane.com", ""]


INPUTS = [
    ("servers: lines of 64 addresses", lambda: servers_few_long(64)),
    ("servers: lines of 4096 addresses", lambda: servers_few_long(4096)),
    ("one servers: line of 4 MiB", lambda: servers_few_long(260000)),
    ("servers: lines of 0.0.0.0, 4096 a line", lambda: sinkholed(4096, "0.0.0.0")),
    ("one servers: line of 0.0.0.0, 4 MiB", lambda: sinkholed(440000, "0.0.0.0")),
    ("servers: lines of 127.0.0.1, 64 a line", lambda: sinkholed(64, "127.0.0.1")),
    ("servers: lines of the shortest loopback, 127.", lambda: sinkholed(4096, "127.")),
    ("servers: lines of empty entries", lambda: fill(
        lambda k: ["API CONNECTION: api.lumivane.com", "  servers: " + ", " * 30000, ""])),
    ("brokers: of 40 addresses and timed-out connects", lambda: fill(servers_with_connects)),
    ("lookup errors wrapped at 72 columns", wrapped_report),
    ("a refused connect on every line", many_findings),
    ("20 lines of 200 KiB", lambda: long_lines(20)),
    ("one line of 4 MiB", lambda: long_lines(1)),
    ("lines it cannot place", lambda: fill(unplaced)),
    ("sections by the thousand", lambda: fill(sections_only)),
]


def measure(explainer, path, json_form):
    """(peak RSS KiB, wall seconds, exit status) of one run under GNU time."""
    with tempfile.NamedTemporaryFile("r") as out:
        argv = ["/usr/bin/time", "-f", "%M %e", "-o", out.name, explainer]
        argv += (["--json"] if json_form else []) + [str(path)]
        r = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        kib, wall = out.read().split()[-2:]
    return int(kib), float(wall), r.returncode


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    default = Path(__file__).resolve().parent.parent / "build" / "debug" / "tools" / \
        "network-checker-explain" / "network-checker-explain"
    ap.add_argument("--explainer", default=str(default))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--keep", help="write the inputs into this directory and keep them")
    args = ap.parse_args()
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("explain_bench.py needs GNU time (/usr/bin/time)")
    work = Path(args.keep) if args.keep else Path(tempfile.mkdtemp(prefix="nce-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    print(f"{args.explainer}: best of {args.runs} runs; target < {TARGET_KIB // 1024} MiB and "
          f"< {TARGET_S:.0f} s per input")
    print(f"{'input':50} {'bytes':>8} {'lines':>6} {'form':>5} {'peak RSS':>10} {'wall':>7}")
    missed = 0
    for i, (name, make) in enumerate(INPUTS):
        text = make()
        path = work / f"input-{i}.txt"
        path.write_text(text)
        size, lines = len(text.encode()), text.count("\n")
        assert size <= MAX_BYTES + 1 and lines <= MAX_LINES + 1, (name, size, lines)
        for json_form in (False, True):
            runs = [measure(args.explainer, path, json_form) for _ in range(args.runs)]
            if any(rc >= 2 for _, _, rc in runs):
                print(f"{name}: the explainer exited {runs[0][2]}", file=sys.stderr)
                return 1
            kib = min(r[0] for r in runs)
            wall = min(r[1] for r in runs)
            met = kib < TARGET_KIB and wall < TARGET_S
            missed += not met
            print(f"{name:50} {size:8} {lines:6} {'json' if json_form else 'text':>5} "
                  f"{kib / 1024:7.1f} MiB {wall:5.2f} s{'' if met else '  over target'}")
    print(f"{len(INPUTS)} inputs, {2 * len(INPUTS)} measurements: {missed} over the target")
    if not args.keep:
        for f in work.iterdir():
            f.unlink()
        work.rmdir()
    return 0


if __name__ == "__main__":
    sys.exit(main())
