#!/usr/bin/env python3
"""Every cause the tool can word is one the explainer places.

    check-wordings.py EXPLAINER PROBES_JSON HEALTHY_REPORT

The build's probes.json holds, under "causes", every cause the tool's wording functions give
for the codes and cases they word (the resolver's ways a lookup ends, connect errors, OpenSSL's
handshake reasons and verification codes, libcurl's codes, the NTP checks, the region decision,
the route file). This check puts each one as the cause into every report line that can carry
it, in a copy of a healthy report, and asks the explainer (--json) about them all at once: a
cause it leaves unrecognised is named with the line it was tried in, so that a wording added to
the tool fails here before it reaches a customer's report unexplained.
"""

import json
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "lab"))
from labkit import report_line  # noqa: E402  (the one reader of the stamped report line)

# How each kind of cause stands in a report line: the healthy line it replaces, and the line
# with the cause in it.
PLACES = {
    "lookup": [("  Answers: eur", "  error: {}"),
               ("  time.lumivane.com: [OK]", "  time.lumivane.com: error: {}"),
               ("  servers: 203.0.113.41", "  error: DNS A record fetch for 'api.lumivane.com': {}"),
               ("  http://www.google.com/blank.html [OK]",
                "  http://www.google.com/blank.html: error: dial tcp: {}")],
    "socket": [("    TCP connect 203.0.113.41:443: [OK]", "    TCP connect 203.0.113.41:443: {}"),
               ("    SSL connect 203.0.113.41:443 as api.lumivane.com: [OK]",
                "    SSL connect 203.0.113.41:443 as api.lumivane.com: {}")],
    "tls": [("    SSL connect 203.0.113.41:443 as api.lumivane.com: [OK]",
             "    SSL connect 203.0.113.41:443 as api.lumivane.com: {}")],
    "captive": [("  http://www.google.com/blank.html [OK]",
                 "  http://www.google.com/blank.html: error: {}")],
    "time": [("  time.lumivane.com: [OK]", "  time.lumivane.com: error: {}")],
    "region": [("  Answers: eur", "  Answers: EUR\n{stamp}  error: {}")],
    "gateway": [("  Default gateway: 198.51.100.1", "  error: getting default gateway: {}")],
}


def main():
    explainer, probes, healthy_path = sys.argv[1], sys.argv[2], sys.argv[3]
    causes = json.load(open(probes))["causes"]
    healthy = Path(healthy_path).read_text()
    tried = []
    with tempfile.TemporaryDirectory() as tmp:
        for kind, places in PLACES.items():
            for cause in causes.get(kind, []):
                for mark, line in places:
                    lines = healthy.split("\n")
                    at = next((k for k, l in enumerate(lines)
                               if report_line.split(l) != (None, l)
                               and report_line.split(l)[1] == mark), None)
                    if at is None:
                        print(f"check-wordings: {healthy_path} has no line '{mark}'")
                        return 1
                    stamp = lines[at][:len(lines[at]) - len(mark)]
                    text = line.replace("{stamp}", stamp).replace("{}", cause)
                    copy = "\n".join(lines[:at] + [stamp + text] + lines[at + 1:])
                    path = Path(tmp) / f"{len(tried)}.txt"
                    path.write_text(copy)
                    tried.append((kind, cause, text.strip(), path))
        r = subprocess.run([explainer, "--json", *[str(t[3]) for t in tried]],
                           capture_output=True)
        try:
            files = json.loads(r.stdout)["files"]
        except (ValueError, KeyError):
            print(f"check-wordings: the explainer gave no JSON (exit {r.returncode})")
            return 1
    problems = []
    for (kind, cause, line, _), got in zip(tried, files):
        shown = [u["text"] for a in got.get("areas", []) for u in a["unrecognised"]]
        if shown or not got.get("report"):
            problems.append(f"{kind}: \"{line}\" is not placed: teach it to "
                            "tools/network-checker-explain (a row in rules.cpp)")
    for p in problems:
        print(p)
    print(f"explainer wordings: {len(tried)} lines from {sum(map(len, causes.values()))} causes, "
          f"{'every one placed' if not problems else f'{len(problems)} not placed'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
