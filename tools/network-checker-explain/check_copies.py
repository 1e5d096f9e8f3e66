#!/usr/bin/env python3
"""The explainer on report copies it was not built against: cut runs and mail/terminal copies.

    check_copies.py [--by-kind] EXPLAINER PROBES_JSON REPORT_OR_DIRECTORY...

For every report (a directory stands for its *.txt files, its *.explained.txt aside):
  cut runs     the report cut after every line and in the middle of every line: an area whose
               probes are not all there never reads "ok", and the verdict is never better
               than the whole report's;
  property     for the report and every copy: an area reads "ok" only if none of its lines is
               a failure and all its probes are there;
  copies       the report as mail programs and terminals hand it on (TRANSFORMS): the same
               verdict and main fault as the report itself, and the same faults per area.

Whether an area's probes are all there is judged here, not by the explainer: from the build's
probes.json (the section headers of a run per region, each probe with its section, host and
port) and the report's own lines. The copies are written to a temporary directory and given to
the explainer (--json) 400 files a run: a dozen reports take one or a few runs.

As a module: problems(explainer, probes, [(name, text)]) -> (list of problems, Stats).
"""

import datetime
import json
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "lab"))
from labkit import report_line  # noqa: E402  (the one reader of the stamped report line)

# ---- the report's lines, read here on their own ------------------------------------------------

LOG_NAME = re.compile(r"(\S*?network-checker-)(\d{4})-(\d{6})Z\.log")

# Section header (the words before any ": ") -> the explainer's area id.
AREA_OF_SECTION = {
    "NETWORK CHECK": "local_network",
    "CAPTIVE PORTAL CHECK": "captive_portal",
    "REGION CHECK": "region",
    "NETWORK TIME SYNCHRONIZATION": "time",
    "MQTT CONNECTION": "mqtt",
    "API CONNECTION": "api",
    "FIRMWARE DOWNLOAD CONNECTION": "firmware",
}
AREAS = ["run", "local_network", "captive_portal", "dns", "region", "time", "mqtt", "api",
         "firmware"]

# Verdicts from better to worse; "not a report" counts as the worst.
RANK = {"ok": 0, "not checked": 1, "unrecognised": 2, "incomplete": 2, "problem": 3,
        "not a report": 3, "empty": 3, "unreadable": 3}


def section_name(header):
    return header.split(": ", 1)[0]


class Line:
    def __init__(self, number, raw, partial):
        self.number = number  # 1-based
        self.raw = raw
        self.partial = partial  # the input ends inside it (no line end after it)
        ms, message = report_line.split(raw)
        self.stamped = ms is not None
        self.ms = ms  # the stamp's milliseconds
        self.message = message if self.stamped else None

    @property
    def header(self):
        msg = self.message
        return (self.stamped and not self.partial and msg != "" and not msg.startswith(" ")
                and not msg.startswith("BEGIN ") and msg != "END")


def read_lines(text):
    parts = text.split("\n")
    ends_cut = parts[-1] != ""
    if not ends_cut:
        parts.pop()
    return [Line(i + 1, raw, ends_cut and i == len(parts) - 1) for i, raw in enumerate(parts)]


def is_failure(line):
    """A line that by itself shows a failure: an error line, a TCP/SSL connect or a captive page
    not ending in [OK]."""
    if not line.stamped:
        return False
    msg = line.message.strip()
    # The network check names no interface when none holds the gateway (a /32 address with an
    # on-link gateway, a default route through a device): the listing that follows is what it
    # shows instead; whether the machine got out is what the other sections say.
    if msg == "error: could not identify in-use network interface":
        return False
    if "error:" in msg:
        return True
    if line.partial:  # a line cut before its end is no outcome yet: a probe not there
        return False
    if msg.startswith(("TCP connect ", "SSL connect ", "http://", "https://")):
        return not msg.endswith("[OK]")
    return False


class Oracle:
    """Per area: whether all its probes are there, what is missing, and its failure lines."""

    def __init__(self, probes, text):
        self.probes = probes
        self.lines = read_lines(text)
        self.complete = {}
        self.missing = {}
        self.failures = {a: [] for a in AREAS}
        self._judge()

    def _judge(self):
        p = self.probes
        lines = self.lines
        begin = next((i for i, l in enumerate(lines) if l.stamped
                      and l.message.startswith("BEGIN ")), None)
        end = next((i for i, l in enumerate(lines) if l.stamped and l.message == "END"
                    and not l.partial), None)
        # Sections: a header to the next header, the END line or the last line.
        sections = []  # [header, area, [lines], closed]
        for i, l in enumerate(lines):
            if end is not None and i >= end:
                break
            if begin is not None and i <= begin:
                if is_failure(l):
                    self.failures["run"].append(l.number)
                continue
            if l.header:
                area = AREA_OF_SECTION.get(section_name(l.message))
                sections.append([l.message, area, [], False])
            elif sections and l.stamped:
                if l.message == "" and not l.partial:
                    sections[-1][3] = True
                elif not sections[-1][3]:
                    sections[-1][2].append(l)
        if begin is None:
            for l in lines:
                if is_failure(l):
                    self.failures["run"].append(l.number)
        for header, area, body, _ in sections:
            if area is None:
                continue
            for l in body:
                if is_failure(l):
                    self.failures[area].append(l.number)
                    if self._dns_failure(l.message):
                        self.failures["dns"].append(l.number)

        self.complete["run"] = end is not None
        self.missing["run"] = [] if end is not None else ["the END line"]

        # The run order: the region's answer picks a service set; a failed region check runs
        # every set. Where the report does not say, every order that fits what is there.
        seen = [s[0] for s in sections]
        orders = p["sections"]
        region = next((s for s in sections if s[1] == "region"), None)
        candidates = []
        if region is not None:
            answer = next((l.message.strip()[len("Answers: "):] for l in region[2]
                           if l.message.strip().startswith("Answers: ") and not l.partial), None)
            if answer is not None:
                candidates = [orders[s["name"]] for s in p["service_sets"]
                              if s["txt_answer"] == answer and s["name"] in orders]
            elif any(l.message.strip().startswith("error:") for l in region[2]):
                candidates = [orders["every_set"]] if "every_set" in orders else []
        if not candidates:
            candidates = [o for o in orders.values() if o[:len(seen)] == seen] or \
                list(orders.values())

        by_header = {}
        for s in sections:
            by_header.setdefault(s[0], []).append(s)
        section_complete_all = True
        for area in AREAS[1:]:
            if area == "dns":
                continue
            missing = []
            for order in candidates:
                wanted = [h for h in order if AREA_OF_SECTION.get(section_name(h)) == area]
                counts = {}
                for h in wanted:
                    k = counts.get(h, 0)
                    counts[h] = k + 1
                    got = by_header.get(h, [])
                    if k >= len(got):
                        missing.append(f"section \"{h}\"")
                        continue
                    missing += [f"{m} (section \"{h}\")" for m in self._section_missing(got[k])]
            missing = list(dict.fromkeys(missing))
            self.complete[area] = not missing
            self.missing[area] = missing
            section_complete_all &= not missing
        # Every lookup of the run is made by the sections: DNS is all there when they all are.
        self.complete["dns"] = section_complete_all
        self.missing["dns"] = [] if section_complete_all else ["lookups of unfinished sections"]

    def _dns_failure(self, message):
        """A failed lookup: the error names "lookup NAME"; the region's TXT name answered with
        no record is the region's, not the DNS's."""
        m = re.search(r"\blookup (\S+?)( on \S+)?: (.*)$", message)
        if not m:
            return False
        # A name the tool does not probe (a portal's login host a probe page was redirected to)
        # is not one of the tool's lookups.
        p = self.probes
        probed = {c["host"] for c in p["captive_probes"]} | {p["region_txt_name"]}
        for s in p["service_sets"]:
            probed |= {s["time_server"], s["api_host"], s["firmware_host"], *s["brokers"]}
        if m.group(1) not in probed:
            return False
        if m.group(1) == self.probes["region_txt_name"] and \
                re.search(r"no TXT record|no such host", m.group(3)):
            return False
        return True

    def _section_missing(self, section):
        """What of a present section's probes has no outcome line."""
        header, area, body, closed = section
        msgs = [l.message.strip() for l in body if not l.partial]
        name = section_name(header)
        if area == "local_network":
            return [] if closed else ["its closing empty line"]
        if area == "captive_portal":
            return [f"the outcome of {c['url']}" for c in self.probes["captive_probes"]
                    if not any(m == c["url"] + " [OK]" or m.startswith(c["url"] + ": ")
                               for m in msgs)]
        if area == "region":
            return [] if any(m.startswith(("Answers: ", "error:")) for m in msgs) else \
                ["the TXT lookup's outcome"]
        if area == "time":
            hosts = {q["host"] for q in self.probes["probes"] if q["section"] == name}
            return [] if any(m.split(": ", 1)[0] in hosts and ": " in m for m in msgs) else \
                ["the time server's outcome"]
        # A service: its names resolved (the address line) or the lookup's error ends it; then
        # a TCP connect per address and an SSL connect per name the build probes with TLS.
        if any(m.startswith("error:") for m in msgs):
            return []
        names = header.split(": ", 1)[1].split(", ") if ": " in header else []
        addr_line = next((m for m in msgs if re.match(r"^[a-z]+: ", m)
                          and not m.startswith("error:")), None)
        if addr_line is None:
            return ["the resolved addresses"]
        addresses = [a for a in addr_line.split(": ", 1)[1].split(", ") if a]
        missing = []
        section_probes = [q for q in self.probes["probes"]
                          if q["section"] == name and q["host"] in names]
        for port in sorted({q["port"] for q in section_probes if q["kind"] == "tcp"}):
            for a in addresses:
                ap = f"[{a}]:{port}" if ":" in a else f"{a}:{port}"
                if not any(m.startswith(f"TCP connect {ap}: ") for m in msgs):
                    missing.append(f"TCP connect {ap}")
        for q in section_probes:
            if q["kind"] == "tls" and not any(
                    m.startswith("SSL connect ") and f":{q['port']} as {q['host']}: " in m
                    for m in msgs):
                missing.append(f"SSL connect as {q['host']}")
        return missing


# ---- copies as people's tools make them --------------------------------------------------------

def _lines(text):
    return text.split("\n")


def quote(prefix):
    def f(text, ctx):
        return "\n".join((prefix + l) if l else prefix.rstrip() for l in _lines(text))
    return f


def wrap_line(line, width, cont=""):
    """`line` broken at blanks so that no piece is longer than `width` (a word longer than
    the width stays whole); the pieces after the first start with `cont`."""
    out = []
    while len(line) > width:
        indent = max(len(line) - len(line.lstrip(" ")), len(cont))
        cut = line.rfind(" ", indent + 1, width + 1)
        if cut < 0:  # a word longer than the width: it gets a line of its own
            cut = line.find(" ", max(indent + 1, width + 1))
        if cut < 0:
            break
        out.append(line[:cut])
        line = cont + line[cut + 1:]
    out.append(line)
    return out


def wrap(width, prefix=""):
    def f(text, ctx):
        return "\n".join(p for l in _lines(text) for p in wrap_line(prefix + l, width, prefix))
    return f


def hard_cut(width):
    def f(text, ctx):
        return "\n".join(l[i:i + width] for l in _lines(text)
                         for i in range(0, max(len(l), 1), width))
    return f


def older_run(probes, text):
    """A healthy run from probes.json (the first service set), logged a day before `text`'s
    run, or None when `text` names no log file to date it by."""
    m = LOG_NAME.search(text)
    if not m:
        return None
    when = datetime.datetime.strptime("2026" + m.group(2) + m.group(3), "%Y%m%d%H%M%S")
    earlier = when - datetime.timedelta(days=1)
    if earlier.year != when.year:
        earlier = when - datetime.timedelta(seconds=1)
        if earlier.year != when.year:
            return None
    name = f"{m.group(1)}{earlier:%m%d-%H%M%S}Z.log"
    begin = next((l.message for l in read_lines(text) if l.stamped
                  and l.message.startswith("BEGIN ")), "BEGIN (version 1.0.9 2021-02-25)")
    return healthy_run(probes, begin, name)


def healthy_run(probes, begin, log_name):
    s = probes["service_sets"][0]
    msgs = [begin, ""]
    host = 20
    for header in probes["sections"][s["name"]]:
        name = section_name(header)
        msgs.append(header)
        if name == "NETWORK CHECK":
            msgs += ["  Default gateway: 192.0.2.1", "  Interface:       eth0",
                     "  IP:              192.0.2.10", "  Subnet mask:     255.255.255.0"]
        elif name == "CAPTIVE PORTAL CHECK":
            msgs += [f"  {c['url']} [OK]" for c in probes["captive_probes"]]
        elif name == "REGION CHECK":
            msgs.append(f"  Answers: {s['txt_answer']}")
        elif name == "NETWORK TIME SYNCHRONIZATION":
            msgs.append(f"  {s['time_server']}: [OK]")
        elif ": " in header:
            names = header.split(": ", 1)[1].split(", ")
            addresses = {}
            for n in names:
                host += 1
                addresses[n] = f"192.0.2.{host}"
            msgs.append(("  brokers: " if name.startswith("MQTT") else "  servers: ")
                        + ", ".join(addresses.values()))
            sp = [q for q in probes["probes"] if q["section"] == name and q["host"] in names]
            for port in sorted({q["port"] for q in sp if q["kind"] == "tcp"}):
                msgs += [f"    TCP connect {a}:{port}: [OK]" for a in addresses.values()]
            msgs += [f"    SSL connect {addresses[q['host']]}:{q['port']} as {q['host']}: [OK]"
                     for q in sp if q["kind"] == "tls"]
        msgs.append("")
    msgs.append("END")
    body = "".join(f"{i / 1000:9.3f} {m}\n" for i, m in enumerate(msgs))
    return body + f"\nOutput written to {log_name}\nPress enter to exit\n"


ON_WROTE = "On Mon, 14 Dec 2026 at 09:12, Jo Customer <jo@example.net> wrote:"


def top_post(text, ctx):
    old = ctx["older"]
    if old is None:
        return None
    return ("Hi, the check again, run just now:\n\n" + text + "\n\nThanks, Jo\n\n" + ON_WROTE
            + "\n" + quote("> ")("Here is the check from yesterday.\n\n" + old, ctx) + "\n")


def bottom_post(text, ctx):
    old = ctx["older"]
    if old is None:
        return None
    return (ON_WROTE + "\n" + quote("> ")("Here is the check from yesterday.\n\n" + old, ctx)
            + "\n\nAnd today, run just now:\n\n" + text + "\nThanks, Jo\n")


def nbsp(text, ctx):
    # HTML mail keeps runs of blanks as alternating non-breaking spaces and spaces.
    return re.sub(r" {2,}", lambda m: ("\u00a0 " * len(m.group()))[:len(m.group())], text)


def tabs(text, ctx):
    # Blanks that reach a tab stop (every 8 columns) become a tab, as `unexpand -a` does.
    out = []
    for line in _lines(text):
        res, col, pending = "", 0, 0
        for ch in line:
            if ch == " ":
                pending += 1
                col += 1
                if col % 8 == 0:
                    res += "\t" if pending > 1 else " "
                    pending = 0
            else:
                res += " " * pending + ch
                pending = 0
                col += 1
        out.append(res + " " * pending)
    return "\n".join(out)


PROMPT = "jo@laptop:~/Downloads$ "


def prompt_around(text, ctx):
    return (PROMPT + "cd network-checker-linux-x86_64\n" + PROMPT + "./network-checker\n"
            + text + "\n" + PROMPT + "ls\nnetwork-checker  START-HERE.txt\n" + PROMPT)


def echoed_key(text, ctx):
    """Keys typed during the longest wait, echoed in front of the line printed after it."""
    lines = read_lines(text)
    best, gap, prev = None, 0.0, None
    for i, l in enumerate(lines):
        if not l.stamped:
            continue
        t = l.ms / 1000
        if prev is not None and t - prev > gap and l.message.strip():
            best, gap = i, t - prev
        prev = t
    if best is None or gap < 0.5:
        return None
    raw = [l.raw for l in lines]
    raw[best] = "qq" + raw[best]
    return "\n".join(raw) + ("\n" if text.endswith("\n") else "")


def utf16(text, ctx):
    return ("\ufeff" + text).encode("utf-16-le")


# Every copy: (name, function of (text, context) -> str, bytes, or None where it does not apply).
TRANSFORMS = [
    ("quoted '> '", quote("> ")),
    ("quoted '>> '", quote(">> ")),
    ("quoted '> > '", quote("> > ")),
    ("wrapped at 72 between words", wrap(72)),
    ("wrapped at 78 between words", wrap(78)),
    ("cut at 72 mid-word", hard_cut(72)),
    ("cut at 78 mid-word", hard_cut(78)),
    # A narrow terminal or mail reader: most lines wrap, some right after their stamp or in
    # their section header.
    ("wrapped at 60 between words", wrap(60)),
    ("cut at 60 mid-word", hard_cut(60)),
    ("quoted '> ' then wrapped at 72", wrap(72, "> ")),
    ("wrapped at 72 then quoted '> '", lambda t, c: quote("> ")(wrap(72)(t, c), c)),
    ("top-posted reply above an older healthy run", top_post),
    ("bottom-posted reply below an older healthy run", bottom_post),
    ("CRLF line ends", lambda t, c: t.replace("\n", "\r\n")),
    ("CR line ends", lambda t, c: t.replace("\n", "\r")),
    ("non-breaking spaces from HTML mail", nbsp),
    ("blanks turned to tabs", tabs),
    ("UTF-8 byte-order mark", lambda t, c: "\ufeff" + t),
    ("UTF-16LE with byte-order mark", utf16),
    ("shell prompt and typing around it", prompt_around),
    ("a typed key echoed after a wait", echoed_key),
]


# ---- running the explainer ---------------------------------------------------------------------

class Stats:
    def __init__(self):
        self.reports = 0
        self.cuts = 0
        self.copies = 0
        self.seconds = 0.0

    def add(self, other):
        self.reports += other.reports
        self.cuts += other.cuts
        self.copies += other.copies
        self.seconds += other.seconds

    def __str__(self):
        return (f"{self.reports} reports, {self.cuts} cut copies and {self.copies} mail/terminal "
                f"copies checked in {self.seconds:.1f} s")


def explain_all(explainer, inputs, chunk=400):
    """The explainer's JSON per input (bytes), from as few runs as the argument list allows."""
    out = []
    with tempfile.TemporaryDirectory(prefix="nce-copies-") as tmp:
        paths = []
        for i, data in enumerate(inputs):
            path = os.path.join(tmp, f"{i}.txt")
            with open(path, "wb") as f:
                f.write(data)
            paths.append(path)
        for k in range(0, len(paths), chunk):
            part = paths[k:k + chunk]
            r = subprocess.run([str(explainer), "--json", *part], capture_output=True)
            try:
                files = json.loads(r.stdout)["files"]
            except (ValueError, KeyError) as e:
                raise RuntimeError(f"{explainer}: exit {r.returncode}, no JSON ({e}): "
                                   f"{r.stderr[-300:]!r}") from e
            if len(files) != len(part):
                raise RuntimeError(f"{explainer}: {len(files)} explanations for {len(part)} "
                                   "files")
            out += files
    return out


def verdict_of(doc):
    return doc["verdict"] if doc.get("report") else "not a report"


def areas_of(doc):
    return {a["area"]: a for a in doc.get("areas", [])}


def faults(area):
    """The ids an area names as problems or not checked (notes aside)."""
    return sorted(f["id"] for f in (area or {}).get("findings", []) if f["severity"] != "note")


def ok_problems(oracle, doc, what, of_report=False):
    """The property: an area read "ok" has every probe there and no failure line (line numbers
    of the report itself where `of_report`: a copy is judged by its report's lines)."""
    where = " of the report itself" if of_report else ""
    problems = []
    for area, a in areas_of(doc).items():
        if a["verdict"] != "ok" or area not in oracle.complete:
            continue
        if not oracle.complete[area]:
            problems.append(("area ok with probes missing", area,
                             f"{what}: {area} reads ok, but not all its probes are there "
                             f"(missing: {'; '.join(oracle.missing[area][:3])})"))
        if oracle.failures[area]:
            problems.append(("area ok with a failure line", area,
                             f"{what}: {area} reads ok, but line "
                             f"{oracle.failures[area][0]}{where} is a failure: "
                             f"{oracle.lines[oracle.failures[area][0] - 1].raw.strip()!r}"))
    return problems


def cuts(text):
    """(what, copy) for the report cut after every line and in the middle of every line."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    out = []
    for i in range(len(lines)):
        head = "".join(l + "\n" for l in lines[:i])
        if len(lines[i]) >= 2:
            half = len(lines[i]) // 2
            out.append((f"cut inside line {i + 1} (after column {half})", head + lines[i][:half]))
        if i + 1 < len(lines):
            out.append((f"cut after line {i + 1} of {len(lines)}", head + lines[i] + "\n"))
    return out


def problems_kinds(explainer, probes, reports):
    """[(kind, area, text)] and Stats for `reports`, [(name, text)]."""
    started = time.monotonic()
    stats = Stats()
    found = []
    jobs = []  # (report index, kind of copy, what, bytes, oracle of the copy's truth)
    healthy = healthy_run(probes, "BEGIN (version 1.0.9 2021-02-25)",
                          "lumivane-network-checker-0101-000000Z.log")
    jobs.append((None, "healthy", "a healthy run made from probes.json", healthy.encode(), None))
    for header in dict.fromkeys(h for order in probes["sections"].values() for h in order):
        if section_name(header) not in AREA_OF_SECTION:
            found.append(("section without an area", "",
                          f"probes.json's section \"{header}\" has no area in check_copies.py: "
                          "add it to AREA_OF_SECTION (and its probes to Oracle)"))
    for r, (name, text) in enumerate(reports):
        stats.reports += 1
        whole = Oracle(probes, text)
        jobs.append((r, "pristine", name, text.encode(), whole))
        for what, copy in cuts(text):
            stats.cuts += 1
            jobs.append((r, "cut", f"{name} {what}", copy.encode(), Oracle(probes, copy)))
        ctx = {"older": older_run(probes, text)}
        for tname, f in TRANSFORMS:
            copy = f(text, ctx)
            if copy is None:
                continue
            stats.copies += 1
            data = copy if isinstance(copy, bytes) else copy.encode()
            jobs.append((r, "copy", f"{name} {tname}", data, whole))
    docs = explain_all(explainer, [j[3] for j in jobs])
    pristine = {}
    for (r, kind, what, _, _), doc in zip(jobs, docs):
        if kind == "pristine":
            pristine[r] = doc
    for (r, kind, what, _, oracle), doc in zip(jobs, docs):
        if kind == "healthy":
            if verdict_of(doc) != "ok":
                found.append(("healthy run not ok", "", f"{what} reads {verdict_of(doc)} "
                              f"(main fault {doc.get('main_fault')}): fix healthy_run or the "
                              "explainer"))
            continue
        found += ok_problems(oracle, doc, what, of_report=kind == "copy")
        whole = pristine[r]
        if kind == "cut":
            # A cut after END leaves the report whole and takes only the closing lines, which
            # may hold what the report does not (the log file's failure): such a copy is the
            # log file itself, which the explainer reads as it is.
            if not oracle.complete.get("run") and \
                    RANK.get(verdict_of(doc), 2) < RANK.get(verdict_of(whole), 2):
                found.append(("cut verdict better than the whole", "",
                              f"{what}: verdict {verdict_of(doc)}, the whole report's is "
                              f"{verdict_of(whole)}"))
            for area, a in areas_of(doc).items():
                if a["verdict"] == "ok" and area not in oracle.complete:
                    found.append(("area the check does not know", area,
                                  f"{what}: area {area} is unknown to check_copies.py"))
        elif kind == "copy":
            got = (verdict_of(doc), doc.get("main_fault"))
            want = (verdict_of(whole), whole.get("main_fault"))
            tname = what[len(reports[r][0]) + 1:]
            if got != want:
                found.append((f"copy differs: {tname}", "",
                              f"{what}: verdict {got[0]}, main fault {got[1]}; the report "
                              f"itself: verdict {want[0]}, main fault {want[1]}"))
                continue
            # The same verdict and main fault, but other faults named in an area.
            for area, a in areas_of(whole).items():
                named, wanted = faults(areas_of(doc).get(area)), faults(a)
                if named != wanted:
                    found.append((f"copy names other faults: {tname}", area,
                                  f"{what}: {area} names {named or 'no fault'}, the report "
                                  f"itself {wanted or 'no fault'}"))
    stats.seconds = time.monotonic() - started
    return found, stats


def problems(explainer, probes, reports):
    """The problems (text) and Stats for `reports`, [(name, text)]; `probes` is probes.json read
    (a dict) or its path."""
    if not isinstance(probes, dict):
        probes = json.loads(Path(probes).read_text())
    found, stats = problems_kinds(explainer, probes, reports)
    return [f[2] for f in found], stats


# The lab's figure over all its scenarios, printed as it exits.
LAB_STATS = None


def scenario_problems(explainer, probes, text, label):
    """For the lab: the problems of one scenario's report (its console copy), and the figure
    over every scenario printed when the lab exits."""
    global LAB_STATS
    if LAB_STATS is None:
        import atexit
        LAB_STATS = Stats()
        atexit.register(lambda: print(f"report copies: {LAB_STATS}"))
    found, stats = problems_kinds(explainer, probes, [(label, text)])
    LAB_STATS.add(stats)
    return [f"report copies: {line}" for line in by_kind(found)]


def by_kind(found):
    """The problems grouped by kind (and area), most frequent first: a count and the shortest
    example of each."""
    kinds = {}
    for kind, area, text in found:
        kinds.setdefault((kind, area), []).append(text)
    return [f"{len(texts)} x {kind}{' [' + area + ']' if area else ''}, e.g. "
            f"{min(texts, key=len)}"
            for (kind, area), texts in sorted(kinds.items(), key=lambda kv: -len(kv[1]))]


def report_files(args):
    files = []
    for a in args:
        p = Path(a)
        if p.is_dir():
            files += sorted(f for f in p.glob("*.txt") if not f.name.endswith(".explained.txt"))
        else:
            files.append(p)
    return files


def main(argv):
    grouped = "--by-kind" in argv
    argv = [a for a in argv if a != "--by-kind"]
    if len(argv) < 3:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    explainer, probes_path = argv[0], argv[1]
    probes = json.loads(Path(probes_path).read_text())
    reports = [(f.name, f.read_text(encoding="utf-8", errors="replace"))
               for f in report_files(argv[2:])]
    found, stats = problems_kinds(explainer, probes, reports)
    if grouped:
        for line in by_kind(found):
            print(line)
    else:
        for _, _, text in found:
            print(text)
    print(f"report copies: {stats}; {len(found)} problems")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
