#!/usr/bin/env python3
"""Keeps docs/START-HERE.txt true to the tool's output and to the archive it ships in.

Each block of sample lines (lines that start with "  |") must appear, line for line and in
order, in one report the lab produced: an example report in docs/reports/ (which the lab
checks against fresh runs) or a scenario's expected output in lab/scenarios/*.expected. The
elapsed stamps, log file names and the executable's directory may differ.

The page is a template: "@ARCH@" stands for the archive's architecture. Each archive's page
must name its own files only (network-checker-...-linux-ARCH), and say how to tell which
archive a machine needs (uname -m). The check renders the page for every architecture and
also makes sure it would catch a page of the other archive.

  check-start-here.py                    the checks above
  check-start-here.py --render ARCH OUT  writes the page for ARCH's archive (scripts/release.sh)
"""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "lab"))
from labkit.report_line import LOGNAME_RE as LOGNAME, split_copy  # noqa: E402

START = ROOT / "docs" / "START-HERE.txt"


def message(line):
    """The line without its stamp, and whether it had one (the page's sample lines are a copy:
    their trailing blanks may be gone)."""
    ms, text = split_copy(line)
    return text, ms is not None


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


ARCHES = ("x86_64", "aarch64")
# What `uname -m` prints on a machine each archive runs on.
MACHINES = {"x86_64": ("x86_64",), "aarch64": ("aarch64", "arm64")}
ARCHIVE_NAME = re.compile(r"network-checker-[^\s/]*?-linux-([A-Za-z0-9_]+)")


def render(text, arch):
    return text.replace("@ARCH@", arch)


def archive_problems(page, arch):
    """Why `page` is not a right start page for the `arch` archive (empty when it is)."""
    problems = [f"line {n}: a placeholder is left: {line.strip()}"
                for n, line in enumerate(page.split("\n"), 1) if re.search(r"@[A-Z_]+@", line)]
    for n, line in enumerate(page.split("\n"), 1):
        for m in ARCHIVE_NAME.finditer(line):
            if m.group(1) != arch:
                problems.append(f"line {n}: names the {m.group(1)} archive's {m.group(0)} "
                                f"in the {arch} archive's page")
    if "uname -m" not in page:
        problems.append("does not say how to tell which archive a machine needs (uname -m)")
    for a in ARCHES:
        for machine in MACHINES[a]:
            if not re.search(rf"(?:prints|or)\s+{machine}\b", page):
                problems.append(f"does not say which archive `uname -m` printing {machine} needs")
    return problems


def sources():
    for path in sorted((ROOT / "docs" / "reports").glob("*.txt")):
        if not path.name.endswith(".explained.txt"):
            yield path, [report_pattern(l) for l in path.read_text().split("\n")]
    for path in sorted((ROOT / "lab" / "scenarios").glob("*.expected")):
        yield path, [expected_pattern(l) for l in path.read_text().split("\n") if l != "..."]


def blocks(text):
    block, first = [], 0
    for number, line in enumerate(text.split("\n"), 1):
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


def main(argv):
    template = START.read_text()
    if len(argv) == 4 and argv[1] == "--render":
        arch, out = argv[2], Path(argv[3])
        if arch not in ARCHES:
            print(f"check-start-here: unknown architecture {arch!r} ({' or '.join(ARCHES)})")
            return 1
        page = render(template, arch)
        problems = archive_problems(page, arch)
        for p in problems:
            print(f"{START} for {arch}: {p}")
        if problems:
            return 1
        out.write_text(page)
        return 0
    if len(argv) != 1:
        print(__doc__.split("\n\n")[-1].strip())
        return 2

    status = 0
    for arch in ARCHES:
        for p in archive_problems(render(template, arch), arch):
            print(f"{START} for {arch}: {p}")
            status = 1
    # The check itself: one archive's page shipped in the other must fail it.
    if not archive_problems(render(template, ARCHES[0]), ARCHES[1]):
        print(f"{START}: the {ARCHES[0]} page passes as the {ARCHES[1]} page: it names no file "
              "of its archive")
        status = 1

    found = list(blocks(render(template, ARCHES[0])))
    if not found:
        print(f"{START}: no sample lines")
        return 1
    every = list(sources())
    for first, block in found:
        if not any(matches(block, patterns) for _, patterns in every):
            print(f"{START}:{first}: these sample lines are in no report of the lab:")
            print("\n".join("  | " + l for l in block))
            status = 1
    print(f"START-HERE.txt: {len(found)} sample blocks checked, the page for "
          f"{' and '.join(ARCHES)} names its own archive")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
