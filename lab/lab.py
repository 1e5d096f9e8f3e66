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
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from labkit.config import LAB_DIR, SCENARIO_DIR, Lab  # noqa: E402
from labkit.errors import Failure, LabError  # noqa: E402
from labkit.netns import cleanup_stale  # noqa: E402
from labkit.roots import debian_mirror  # noqa: E402,F401  (lab.debian_mirror(): scripts/)
from labkit.runner import run_scenario  # noqa: E402
from labkit.world import default_probes_path, load_probes  # noqa: E402

SKIP = 77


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
    release_begin = None
    if args.begin:
        if not re.fullmatch(r"[A-Za-z0-9._+-]+ \d{4}-\d{2}-\d{2}", args.begin):
            ap.error(f"--begin {args.begin!r}: expected a version and a YYYY-MM-DD date")
        if args.write_docs:
            ap.error("--write-docs keeps the example reports of a test build: no --begin")
        release_begin = f"BEGIN (version {args.begin})"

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
        probes = load_probes(args.probes or default_probes_path(args.labd))
    except LabError as e:
        print(f"lab: {e}")
        return 1
    lab = Lab(binary=args.binary, labd=args.labd, probes=probes, release_begin=release_begin,
              write_docs=args.write_docs, measure_rss=args.rss,
              save_reports=Path(args.save_reports).absolute() if args.save_reports else None)

    cleanup_stale()
    passed = failed = skipped = 0
    work = Path(tempfile.mkdtemp(prefix="nclab-"))
    try:
        for name in names:
            began = time.monotonic()
            try:
                verdict, why = run_scenario(lab, name, work)
            except Failure as e:
                verdict, why = "fail", str(e)
            except LabError as e:
                verdict, why = "fail", f"lab error: {e}"
            except Exception:  # a fault of the lab itself: report it, go on with the rest
                verdict, why = "fail", traceback.format_exc()
            took = time.monotonic() - began
            if verdict == "pass":
                passed += 1
                peak = lab.peak_rss(name)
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
    if lab.explained:
        scenarios = {}
        for label, named in lab.explained.items():
            scenarios[label.split(".")[0]] = scenarios.get(label.split(".")[0], True) and named
        print(f"explainer: faults named correctly in {sum(lab.explained.values())} of "
              f"{len(lab.explained)} runs, {sum(scenarios.values())} of {len(scenarios)} scenarios")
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
