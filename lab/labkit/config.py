"""What one run of the lab was asked for, and what it measured: built by lab.py's main (or by
bench/bench.py) and handed to everything that runs or checks a scenario."""

from dataclasses import dataclass, field
from pathlib import Path

LAB_DIR = Path(__file__).resolve().parent.parent
SCENARIO_DIR = LAB_DIR / "scenarios"
DOCS_DIR = LAB_DIR.parent / "docs" / "reports"
# The BEGIN line the scenarios and example reports hold.
PINNED_BEGIN = "BEGIN (version 1.0.9 2021-02-25)"


@dataclass
class Lab:
    binary: Path  # the installed network-checker
    labd: Path
    probes: object  # world.Probes: what the tool probes, from the build's probes.json
    # network-checker-explain, installed beside the binary unless named.
    explainer: Path = None
    # The BEGIN line expected in place of PINNED_BEGIN (a release's own version and date).
    release_begin: str = None
    # Rewrite docs/reports/ from the runs instead of holding the runs to it.
    write_docs: bool = False
    # Measure the peak RSS in KiB of each run of the binary (GNU time as the binary's parent: a
    # child forked from Python would carry the interpreter's pages into the figure).
    measure_rss: bool = False
    # Each run's console output goes to DIR/LABEL.txt (LABEL: the scenario's name, "NAME.K" for
    # its case K), whether the run passes or not.
    save_reports: Path = None
    scenario_dir: Path = SCENARIO_DIR
    docs_dir: Path = DOCS_DIR
    # What the runs measured: the peak RSS by run label ("scenario" or "scenario.case"), and
    # whether the explainer named each run's diagnosis.
    peak_rss_kib: dict = field(default_factory=dict)
    explained: dict = field(default_factory=dict)

    def __post_init__(self):
        if self.explainer is None:
            self.explainer = Path(self.binary).absolute().parent / "network-checker-explain"

    def begin_line(self):
        """The BEGIN line this lab's runs must show."""
        return self.release_begin or PINNED_BEGIN

    def peak_rss(self, name):
        """The largest peak RSS of a scenario's runs (all its cases), or None."""
        peaks = [kib for label, kib in self.peak_rss_kib.items()
                 if label == name or label.startswith(name + ".")]
        return max(peaks, default=None)
