"""One run of the binary held against its scenario: its exit status and streams, its report
against the expected lines, stamps, sections and gaps, its log file and planted files, and the
example report in docs/reports/."""

import re

from .config import PINNED_BEGIN
from .errors import Failure
from .expect import PLACEHOLDERS, describe_difference, escaped, first_difference, \
    parse_expected, strip_stamps
from .plants import LEASE_TEXT, LINK_PLANTS, LINK_TARGET_TEXT, REFUSED_PLANTS
from .report_line import LOGNAME_RE, split as split_stamp, stamp_of, stamp_text


def check_run(lab, scn, r, exe_dir, planted, left=b""):
    """Holds one run against its scenario: its exit status and streams, its report against the
    expected lines, stamps, sections and gaps, its log file and planted files, and the example
    report in docs/reports/. Returns ("pass", the report); raises Failure with every problem."""
    out = r.out.decode("utf-8", "replace")
    err = r.err.decode("utf-8", "replace")
    opts = scn.get("run", {})
    problems = []
    if r.proc.returncode != scn.get("exit", 0):
        problems.append(f"exit status {r.proc.returncode}, expected {scn.get('exit', 0)}")
    if err:
        problems.append(f"standard error is not empty: {err!r}")
    if re.search(rb"[^\x20-\x7e\n]", r.out):
        problems.append("the console received bytes outside printable ASCII")
    if left:
        problems.append(f"typed input left on the terminal for the next reader: {left!r}")

    logs = sorted(p for p in exe_dir.iterdir() if re.fullmatch(LOGNAME_RE, p.name))
    plant = opts.get("plant")
    planted_text = {"lease": LEASE_TEXT}.get(plant, LINK_TARGET_TEXT if plant in LINK_PLANTS
                                             else plant)
    # A planted FIFO is never read: it is not a file the tool could have written.
    written = [p for p in logs
               if p.name not in planted or (p.is_file() and p.read_text() != planted_text)]
    refused = plant in REFUSED_PLANTS or opts.get("plant_as")

    # The text to hold against the expected report: the console, or the log file when the
    # console is not there to read.
    console_gone = opts.get("stdout") in ("closed", "full")
    if console_gone:
        if out:
            problems.append(f"output reached a closed console: {out!r}")
        if len(written) != 1:
            raise Failure(f"expected one log file, found {[p.name for p in written]}")
        text = written[0].read_text()
    else:
        text = out
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    else:
        problems.append("the output does not end with a line feed")
    if console_gone:
        # A console write that landed in the log file shows as a line written twice.
        for prev, line in zip(lines, lines[1:]):
            if line == prev and split_stamp(line)[0] is not None:
                problems.append(f"line written twice: {line!r}")
    problems += report_problems(lab, scn, lines, exe_dir)

    if not console_gone:
        problems += log_file_problems(opts, out, written, planted, refused)
    for n, target in planted.items():
        if refused and target.is_file() and target.read_text() != planted_text:
            problems.append(f"the planted {plant} {n} was written to")

    if scn.get("doc") and not problems:
        problems += doc_problems(lab, scn["doc"], out)
    if problems:
        raise Failure("\n".join(problems) + "\n--- output:\n" + text)
    return "pass", text


def report_problems(lab, scn, lines, exe_dir):
    """The report's lines (as printed, without their line feeds) against the scenario: its
    expected lines, stamps that never go back and are written in their one form, the section
    headers in the order of its "sections" shape, and its "gaps"."""
    problems = []
    subst = {**PLACEHOLDERS, "DIR": re.escape(escaped(str(exe_dir)))}
    want = scn["expect"]
    begin = lab.begin_line()
    want = (want.replace(PINNED_BEGIN, begin) if isinstance(want, str)
            else [w.replace(PINNED_BEGIN, begin) for w in want])
    expected = parse_expected(want if isinstance(want, str) else "\n".join(want) + "\n", subst)
    actual = [split_stamp(line) for line in lines]
    diff = first_difference(expected, actual)
    if diff is not None:
        problems.append(describe_difference(diff, expected, lines))

    last = -1
    for ms, msg in actual:
        if ms is None:
            continue
        if ms < last:
            problems.append(f"stamp goes backwards at {msg!r}")
        last = ms
    for raw in lines:
        ms, _ = split_stamp(raw)
        if ms is not None and not raw.startswith(stamp_text(ms)):
            problems.append(f"stamp not in its canonical form: {raw!r}")

    if "sections" in scn:
        headers = [msg for ms, msg in actual if ms is not None and msg and not msg.startswith(" ")
                   and not msg.startswith("BEGIN ") and msg != "END"]
        if headers != lab.probes.shapes[scn["sections"]]:
            problems.append(f"sections {headers}, expected the {scn['sections']} shape")

    if "failing" in scn:
        problems += failing_problems(scn["failing"], actual)

    for gap in scn.get("gaps", []):
        if "timeout" in gap:
            # One of the tool's time-outs (probes.json): never before it, at most 0.1 s after.
            nominal = lab.probes.data["timeouts_ms"][gap["timeout"]] / 1000
            gap = {**gap, "min": nominal, "max": nominal + 0.1}
        prev = None
        for ms, msg in actual:
            if ms is None:
                continue
            if re.search(gap["line"], msg):
                if prev is None:
                    problems.append(f"no line before {gap['line']!r}")
                else:
                    secs = (ms - prev) / 1000
                    if not gap["min"] <= secs < gap["max"]:
                        problems.append(f"{gap['line']!r} came {secs:.3f} s after the line "
                                        f"before it; expected [{gap['min']}, {gap['max']}) s")
                break
            prev = ms
        else:
            problems.append(f"no line matches {gap['line']!r}")
    return problems


def failed_outcomes(actual):
    """The stamped messages of the report that say a check failed: an error line, an outcome
    with an error ("URL: error: ...", "HOST: error: ..."), or a connect whose line does not end
    in [OK] (a TLS probe gives its cause without the word)."""
    out = []
    for ms, msg in actual:
        body = msg.strip()
        if ms is None or body.endswith("[OK]"):
            continue
        if body.startswith("error: ") or ": error: " in body or \
                re.match(r"(TCP|SSL) connect ", body):
            out.append(msg)
    return out


def failing_problems(patterns, actual):
    """The scenario's "failing": what may fail, one pattern a fault. Every failed outcome of the
    report must match one of them, and each must match one; [] for a run where nothing fails.
    This holds a scenario to its fault without copying the lines the tool's tables decide."""
    failed = failed_outcomes(actual)
    problems = [f"a check failed that the scenario's fault does not explain: {msg!r}"
                for msg in failed if not any(re.search(p, msg) for p in patterns)]
    problems += [f"no failed check matches {p!r}" for p in patterns
                 if not any(re.search(p, msg) for msg in failed)]
    return problems


def log_file_problems(opts, out, written, planted, refused):
    """The log file beside a console run: none when it cannot or must not be made, else
    exactly the console's report up to END, after whatever an earlier run left, mode 0664."""
    end = out.find(" END\n")
    if opts.get("readonly") or opts.get("user") or refused:
        return [f"a log file was created: {[p.name for p in written]}"] if written else []
    if len(written) != 1:
        return [f"expected one log file, found {[p.name for p in written]}"]
    if end < 0 and not opts.get("kill_after"):
        return ["no END line on the console"]
    problems = []
    log = written[0]
    # A run stopped before its END: the log file holds what the console got.
    report = out[:out.index("\n", end) + 1] if end >= 0 else out
    before = opts.get("plant") if log.name in planted else ""
    whole = before + report
    if "file_limit" in opts:
        # The file stops growing at the limit; the run goes on regardless.
        whole = whole[:opts["file_limit"]]
    if "fs_free" in opts:
        # The device is full once the file takes the bytes left (the binary holds the rest).
        whole = whole[:opts["fs_free"]]
    if log.read_text() != whole:
        problems.append("the log file is not the console's report")
    # A killed run prints no closing lines.
    if end >= 0:
        problems += closing_problems(out, report, whole[len(before):])
    if log.name not in planted and (log.stat().st_mode & 0o777) != 0o664:
        problems.append(f"log file mode {log.stat().st_mode & 0o777:o}, expected 664")
    return problems


INCOMPLETE_RE = re.compile(r"^Log file incomplete: .*?: (?P<why>[^;]*); it holds (?:the report up "
                           r"to line (?P<line>\d+) of (?P<of>\d+) \(stamped (?P<stamp>[^)]*)\)"
                           r"|none of the report's (?P<none_of>\d+) lines)$", re.M)


def closing_problems(out, report, kept):
    """The console's closing lines against what the log file holds of the report (`kept`):
    "Output written to" only for the whole report; otherwise the incomplete file's line, whose
    figures must be the file's whole lines, the report's lines and the last whole line's stamp."""
    incomplete = INCOMPLETE_RE.search(out)
    written = re.search(r"^Output written to ", out, re.M)
    if kept == report:
        return ["the log file holds the whole report, but the console calls it incomplete"] \
            if incomplete or not written else []
    if written or not incomplete:
        return ["the log file does not hold the whole report, but no line says it is incomplete"]
    lines = report.split("\n")[:-1]
    whole = kept.count("\n")
    want = (str(whole), str(len(lines)), stamp_of(lines[whole - 1]) if whole else None)
    got = ((incomplete["line"] or "0"), incomplete["of"] or incomplete["none_of"],
           incomplete["stamp"])
    if got != want:
        return [f"the incomplete log file's line says line {got[0]} of {got[1]} "
                f"(stamped {got[2]}); the file holds {want[0]} whole lines of {want[1]} "
                f"(the last stamped {want[2]})"]
    return []


def doc_problems(lab, doc_name, out):
    """The example report docs/reports/DOC.txt against this run's console (stamps, the log
    file's name and the client's source ports aside), or, with --write-docs, rewritten by it
    where it differs in more than those: a regeneration changes only the reports that changed
    (and check_explained their explanations, made from the file as it then is)."""
    doc = lab.docs_dir / f"{doc_name}.txt"
    if lab.write_docs:
        if not doc.exists() or strip_stamps(doc.read_text()) != strip_stamps(out):
            lab.docs_dir.mkdir(parents=True, exist_ok=True)
            doc.write_text(out)
        return []
    if not doc.exists():
        return [f"{doc} is missing; run lab.py --write-docs"]
    if strip_stamps(doc.read_text().replace(PINNED_BEGIN, lab.begin_line())) \
            != strip_stamps(out):
        return [f"{doc} is out of date; run lab.py --write-docs"]
    return []
