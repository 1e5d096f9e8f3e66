#!/usr/bin/env python3
"""Keeps the sample lines of docs/START-HERE.txt true to the tool's output.

Each block of sample lines (lines that start with "  |") must appear, line for line and in
order, in one report the lab produced: an example report in docs/reports/ (which the lab
checks against fresh runs) or a scenario's expected output in lab/scenarios/*.expected. The
elapsed stamps, log file names and the executable's directory may differ.
"""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
START = ROOT / "docs" / "START-HERE.txt"
LOGNAME = r"lumivane-network-checker-\d{4}-\d{6}Z\.log"
STAMP = re.compile(r"^\s*(?:\d+d \d\d:\d\d:\d\d|\d+:\d\d:\d\d|\d+:\d\d|\d+)\.\d{3}(?: |$)")


def message(line):
    """The line without its stamp, and whether it had one."""
    m = STAMP.match(line)
    return (line[m.end():], True) if m else (line, False)


def report_pattern(line):
    text, stamped = message(line)
    pattern = LOGNAME.join(re.escape(part) for part in re.split(LOGNAME, text))
    return stamped, re.compile(pattern + r"\Z")


def expected_pattern(line):
    stamped = line == "@" or line.startswith("@ ")
    text = line[2:] if stamped else line
    pattern = re.escape(text)
    for name, regex in (("{DIR}", r".*"), ("{LOGNAME}", LOGNAME), ("{ANY}", r".*"),
                        ("{ERR}", r".+")):
        pattern = pattern.replace(re.escape(name), regex)
    return stamped, re.compile(pattern + r"\Z")


def sources():
    for path in sorted((ROOT / "docs" / "reports").glob("*.txt")):
        if not path.name.endswith(".explained.txt"):
            yield path, [report_pattern(l) for l in path.read_text().split("\n")]
    for path in sorted((ROOT / "lab" / "scenarios").glob("*.expected")):
        yield path, [expected_pattern(l) for l in path.read_text().split("\n") if l != "..."]


def blocks():
    block, first = [], 0
    for number, line in enumerate(START.read_text().split("\n"), 1):
        if line.startswith("  |"):
            if not block:
                first = number
            block.append(line[4:] if line.startswith("  | ") else "")
        elif block:
            yield first, block
            block = []
    if block:
        yield first, block


def matches(block, patterns):
    for start in range(len(patterns) - len(block) + 1):
        if all(stamped == message(line)[1] and pattern.match(message(line)[0])
               for line, (stamped, pattern) in zip(block, patterns[start:])):
            return True
    return False


def main():
    found = list(blocks())
    if not found:
        print(f"{START}: no sample lines")
        return 1
    status = 0
    every = list(sources())
    for first, block in found:
        if not any(matches(block, patterns) for _, patterns in every):
            print(f"{START}:{first}: these sample lines are in no report of the lab:")
            print("\n".join("  | " + l for l in block))
            status = 1
    print(f"START-HERE.txt: {len(found)} sample blocks checked")
    return status


if __name__ == "__main__":
    sys.exit(main())
