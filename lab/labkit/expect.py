"""The lines a scenario expects, matched against a report, and what a failure says: the
expected line as the scenario writes it and the report line that differs."""

import difflib
import os
import re

from .report_line import LOGNAME_RE, split as split_stamp

# The placeholders an expected line may hold, as patterns (DIR is the run's own).
PLACEHOLDERS = {"ANY": ".*", "ERR": r"(?!\[OK\]$).+", "LOGNAME": LOGNAME_RE}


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
