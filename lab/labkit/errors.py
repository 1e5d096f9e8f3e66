"""The lab's two kinds of failure, and the commands it runs to build itself."""

import subprocess


class LabError(Exception):
    """The lab itself could not be built or is unsafe: a loud failure, never a skip."""


class Failure(Exception):
    """A scenario's run did not hold: every problem found, and the report."""


def run(cmd, check=True, **kw):
    """Runs a command the lab needs; one that fails is a LabError naming it and its error."""
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if check and r.returncode != 0:
        raise LabError(f"{' '.join(cmd)}: exit {r.returncode}: {r.stderr.strip()}")
    return r
