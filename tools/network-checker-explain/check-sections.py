#!/usr/bin/env python3
"""Every section a run of the tool can print is one the explainer knows.

    check-sections.py EXPLAINER PROBES_JSON

For each run order in PROBES_JSON (what the build says the tool prints, per region), a report
made of the section headers alone, each closed by its empty line, goes through the explainer
(--json); a header the explainer cannot place shows as an unrecognised line, and this check
then names it and the place to teach it: a new section needs its area and rules there.
"""

import json
import subprocess
import sys


def report(headers):
    lines = ["BEGIN (version 1.0.9 2021-02-25)", ""]
    for h in headers:
        lines += [h, ""]
    lines.append("END")
    return "".join(f"{i / 1000:9.3f} {line}\n" for i, line in enumerate(lines))


def main():
    explainer, probes = sys.argv[1], sys.argv[2]
    data = json.load(open(probes))
    problems = []
    for run, headers in data["sections"].items():
        r = subprocess.run([explainer, "--json", "-"], input=report(headers).encode(),
                           capture_output=True)
        try:
            got = json.loads(r.stdout)
        except json.JSONDecodeError:
            problems.append(f"{run}: the explainer gave no JSON (exit {r.returncode}): "
                            f"{r.stderr.decode(errors='replace').strip()}")
            continue
        for doc in got["files"]:
            for area in doc.get("areas", []):
                for u in area.get("unrecognised", []):
                    problems.append(f"{run}: the explainer cannot place \"{u['text']}\" (read as "
                                    f"part of {area['area']}): teach it the section in "
                                    "tools/network-checker-explain (sectionOf, Area, its rules)")
    for p in problems:
        print(p)
    runs = len(data["sections"])
    print(f"explainer sections: {runs} run orders, "
          f"{'every header placed' if not problems else f'{len(problems)} unplaced'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
