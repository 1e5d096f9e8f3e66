#!/usr/bin/env bash
# Keeps docs/ARCHITECTURE.md true: every file it names in backquotes must exist, every function
# named as `file:function` must still be in that file, and every test named as
# `file:Suite.Name` must still be defined there. Paths are looked up under
# tools/network-checker/ first, then from the repository's root.
#
# And it holds the page to what the tool probes, as the build writes it (PROBES_JSON, by default
# build/debug/probes.json): every captive page and every section of a run needs its row in
# "What the tool probes", every time-out its value there; the README's and the man page's
# sentences about the time-outs and the number of captive pages must give the same figures.
#
#   check-architecture.sh [PROBES_JSON]
set -euo pipefail
probes=$(realpath -m "${1:-$(dirname "$0")/../build/debug/probes.json}")
cd "$(dirname "$0")/.."
map=docs/ARCHITECTURE.md
status=0
checked=0
while IFS= read -r ref; do
  path=${ref%%:*}
  name=""
  [ "$path" != "$ref" ] && name=${ref#*:}
  file=""
  for base in tools/network-checker .; do
    if [ -f "$base/$path" ]; then
      file="$base/$path"
      break
    fi
  done
  checked=$((checked + 1))
  if [ -z "$file" ]; then
    echo "$map names $path, which does not exist"
    status=1
    continue
  fi
  [ -z "$name" ] && continue
  if [[ "$name" == *.* ]]; then
    suite=${name%%.*}
    test=${name#*.}
    pattern="^TEST(_F|_P)?\\($suite, $test\\)"
  else
    pattern="\\b$name\\b"
  fi
  if ! grep -Eq "$pattern" "$file"; then
    echo "$map names $name in $path, which is not there"
    status=1
  fi
done < <(grep -oE '`[A-Za-z0-9_./-]+\.(cpp|h|expected|txt|py|sh)(:[A-Za-z0-9_.]+)?`' "$map" | tr -d '`' | sort -u)
echo "architecture map: $checked references checked"

if [ ! -f "$probes" ]; then
  echo "$probes is missing: build the tool first (it writes what the tool probes there)"
  exit 1
fi
python3 - "$map" "$probes" <<'PY' || status=1
import glob, json, re, sys

map_path, probes_path = sys.argv[1], sys.argv[2]
data = json.load(open(probes_path))
text = open(map_path).read()
part = text.split("## What the tool probes", 1)[1].split("\n## ", 1)[0]
rows = [[c.strip() for c in line.strip().strip("|").split("|")]
        for line in part.splitlines() if line.startswith("|")]
first = {r[0]: r for r in rows}
problems = []
for probe in data["captive_probes"]:
    if f"`{probe['url']}`" not in first:
        problems.append(f"{map_path}: the captive page {probe['url']} has no row")
for section in dict.fromkeys(h.split(":")[0] for h in data["sections"]["every_set"]):
    if section not in first:
        problems.append(f"{map_path}: the section {section} has no row")
for name, ms in data["timeouts_ms"].items():
    row = first.get(name)
    if row is None or row[1:2] != [f"{ms / 1000:g}"]:
        problems.append(f"{map_path}: the time-out {name} ({ms / 1000:g} s) has no row with its value")

t = {k: f"{v / 1000:g}" for k, v in data["timeouts_ms"].items()}
words = {1: "one", 2: "two", 3: "three", 4: "four", 5: "five", 6: "six", 7: "seven", 8: "eight"}
pages = words.get(len(data["captive_probes"]), str(len(data["captive_probes"])))
prose = {
    "README.md": [f"{pages} plain-HTTP probe pages", f"), {t['captive_fetch']} seconds each",
                  f"(one NTP query, {t['ntp']} seconds)", f"bounded by {t['connect']} seconds",
                  f"A gap of {t['captive_fetch']}, {t['ntp']} or {t['connect']} seconds"],
    "docs/network-checker.1": [
        f"{pages} plain HTTP pages", f"{t['captive_fetch']} seconds each",
        f"on UDP port 123, {t['ntp']} seconds)", f"gives up after {t['connect']} seconds",
        f"A gap of {t['captive_fetch']}, {t['ntp']} or {t['connect']} seconds",
        f"within {t['captive_fetch']} seconds", f"after {t['ntp']} seconds means UDP port 123",
        f"a time-out after {t['connect']} seconds"],
}
for path, phrases in prose.items():
    flat = " ".join(open(path).read().split())
    for phrase in phrases:
        if phrase not in flat:
            problems.append(f"{path} does not say \"{phrase}\" (the figures of {probes_path})")
# Both say which region answer selects which service set: each set's answer must be there.
answer_forms = {"README.md": "`{}` selects|`{}` the", "docs/network-checker.1": ".Dq {}"}
for path, forms in answer_forms.items():
    flat = open(path).read()
    for service_set in data["service_sets"]:
        answer = service_set["txt_answer"]
        if not any(f.format(answer) in flat for f in forms.split("|")):
            problems.append(f"{path} does not name the region answer {answer!r} of the "
                            f"{service_set['name']} set where it says which answer selects "
                            f"which set")
# The README's example report is the healthy example of docs/reports/, as the lab last printed
# it: its stamps and log file's name aside, the same lines.
sys.path.insert(0, "lab")
from labkit.report_line import LOGNAME_RE, split as split_stamp  # noqa: E402


def unstamped(lines):
    return [re.sub(LOGNAME_RE, "LOGNAME", split_stamp(line)[1]) for line in lines]


example_path = "docs/reports/open-internet-eur.txt"
readme = open("README.md").read().split("\n")
start = next((i for i, line in enumerate(readme)
              if re.search(r" BEGIN \(version [^)]*\)$", line) and readme[i - 1] == "```"), None)
if start is None:
    problems.append("README.md has no example report (a ``` block from its BEGIN line)")
else:
    block = readme[start:next((k for k in range(start, len(readme)) if readme[k] == "```"),
                              len(readme))]
    example = open(example_path).read().rstrip("\n").split("\n")
    got, want = unstamped(block), unstamped(example)
    if got != want:
        n = next((k for k, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
        problems.append(f"README.md's example report differs from {example_path} at its line "
                        f"{n + 1}: {block[n] if n < len(block) else 'its end'!r} where the report "
                        f"has {example[n] if n < len(example) else 'its end'!r}; copy it from there")
# Each example report runs the sections the build runs for the region it shows: one printed by an
# older build (before a set or a section was added) says so, not only the tests that read it.
answers = {s["txt_answer"]: s["name"] for s in data["service_sets"]}
for report in sorted(glob.glob("docs/reports/*.txt")):
    if report.endswith(".explained.txt"):
        continue
    lines = [split_stamp(line) for line in open(report).read().split("\n")]
    messages = [m for ms, m in lines if ms is not None]
    headers = [m for m in messages if m and not m.startswith(" ") and m != "END"
               and not m.startswith("BEGIN ")]
    answer = next((m.split(": ", 1)[1] for m in messages if m.startswith("  Answers: ")), None)
    region = answers.get(answer, "every_set")
    want = data["sections"][region]
    if headers != want:
        n = next((k for k, (a, b) in enumerate(zip(headers, want)) if a != b),
                 min(len(headers), len(want)))
        shown = repr(headers[n]) if n < len(headers) else "nothing"
        run = repr(want[n]) if n < len(want) else "nothing"
        problems.append(f"{report}: its section {n + 1} is {shown} where the build runs {run} "
                        f"for its region ({region}): it was printed by an older build; run "
                        f"lab/lab.py --write-docs")
for p in problems:
    print(p)
print(f"what the tool probes: {len(data['captive_probes'])} captive pages, "
      f"{len(data['sections']['every_set'])} sections, {len(data['timeouts_ms'])} time-outs "
      f"checked against {probes_path}")
sys.exit(1 if problems else 0)
PY
exit "$status"
