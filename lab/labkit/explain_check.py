"""The explainer, held to each scenario's planted fault.

Every scenario (or case) has a "diagnosis": area -> the faults a support engineer should
conclude from its report ({} for a healthy one). network-checker-explain, installed beside the
binary, must name exactly those in the report the run produced, on the console copy and on the
log file alike, and no problem elsewhere. For a scenario with a "doc" report, its explanation is
kept beside it in docs/reports/DOC.explained.txt."""

import json
import os
import re
import subprocess
import sys
from pathlib import Path

from .errors import Failure
from .report_line import LOGNAME_RE

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "tools" /
                       "network-checker-explain"))
import check_copies  # noqa: E402  (the explainer on cut runs and mail copies of each report)


def explanation_problems(explainer, diagnosis, what, data, arg):
    """The explainer's findings on one copy of a report against its diagnosis."""
    r = subprocess.run([str(explainer), "--json", arg], input=data, capture_output=True)
    try:
        got = json.loads(r.stdout)["files"][0]
    except (ValueError, KeyError, IndexError):
        return [f"explainer on {what}: exit {r.returncode}, no JSON: {r.stderr[-500:]!r}"]
    if not got["report"]:
        return [f"explainer on {what}: not a report ({got.get('why')})"]
    problems = []
    for area in got["areas"]:
        named = sorted(f["id"] for f in area["findings"] if f["severity"] != "note")
        want = sorted(diagnosis.get(area["area"], []))
        if named != want:
            problems.append(f"explainer on {what}: {area['area']} names {named or 'no fault'}, "
                            f"the diagnosis is {want or 'no fault'}")
        if area["unrecognised"]:
            problems.append(f"explainer on {what}: {area['area']} has unrecognised lines "
                            f"{[u['text'] for u in area['unrecognised']]}")
    if r.returncode != (1 if any(diagnosis.values()) else 0):
        problems.append(f"explainer on {what}: exit {r.returncode} for {got['verdict']}")
    return problems


def check_explained(lab, label, scn, text, exe_dir):
    """The explainer on the run's console copy and its log file; raises Failure with every
    problem, and records in lab.explained whether it named the diagnosis."""
    if "diagnosis" not in scn:
        raise Failure("the scenario has no \"diagnosis\" for network-checker-explain")
    if lab.explainer is None or not os.access(lab.explainer, os.X_OK):
        raise Failure(f"{lab.explainer} is missing: the explainer is installed with the binary")
    inputs = [("the console copy" if "Press enter" in text else "the log file", text.encode(), "-")]
    named_log = re.search(rf"^(?:Output written to |Log file incomplete: ).*?({LOGNAME_RE})(?::|$)",
                          text, re.M)
    # A log file that a full device left empty holds no report to explain.
    empty = named_log is not None and (exe_dir / named_log.group(1)).is_file() and \
        (exe_dir / named_log.group(1)).stat().st_size == 0
    if named_log and not empty:
        inputs.append(("the log file", None, str(exe_dir / named_log.group(1))))
    problems = []
    for what, data, arg in inputs:
        # "diagnosis_log": what the log file alone shows, where it differs from the console
        # (a log file cut at a size limit).
        diagnosis = scn.get("diagnosis_log", scn["diagnosis"]) if what == "the log file" and \
            data is None else scn["diagnosis"]
        problems += explanation_problems(lab.explainer, diagnosis, what, data, arg)
    lab.explained[label] = not problems
    if scn.get("doc") and not problems:
        doc = lab.docs_dir / f"{scn['doc']}.txt"
        explained = lab.docs_dir / f"{scn['doc']}.explained.txt"
        fresh = subprocess.run([str(lab.explainer), doc.name], cwd=lab.docs_dir,
                               capture_output=True, text=True).stdout
        if lab.write_docs:
            if not explained.exists() or explained.read_text() != fresh:
                explained.write_text(fresh)
        elif not explained.exists() or explained.read_text() != fresh:
            problems.append(f"{explained} is out of date; run lab.py --write-docs")
    problems += check_copies.scenario_problems(lab.explainer, lab.probes.data, text, label)
    if problems:
        raise Failure("\n".join(problems) + "\n--- output:\n" + text)
