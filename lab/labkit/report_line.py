"""The stamped report line: every report line the tool writes is a stamp (the time since the
start), one blank and the message. The stamp's forms, by the time they stand for:

    "   12.345 "            under a minute (seconds right-aligned in two places)
    " 1:02.345 "            under an hour
    " 1:02:03.045 "         under a day
    "2d 01:02:03.045 "      a day or more

This is the one reader of those lines for the lab, bench/, docs/check-start-here.py and the
explainer's checks. `split` reads a line exactly as the tool writes it; `split_copy` reads a
line of a copy someone made of a report (a page, a mail), whose blanks before the stamp may have
gone, and whose blank after a stamp that ends the line may have been trimmed."""

import re

STAMP_RE = re.compile(r"^(?:(\d+)d (\d\d):(\d\d):(\d\d)\.(\d{3}) |([ \d]\d):(\d\d):(\d\d)\.(\d{3}) "
                      r"|([ \d]\d):(\d\d)\.(\d{3}) |   ([ \d]\d)\.(\d{3}) )")
# A copy's stamp: the same fields, any blanks before it, and its blank optional at the end.
COPY_STAMP_RE = re.compile(r"^\s*(?:(\d+)d (\d\d):(\d\d):(\d\d)|(\d+):(\d\d):(\d\d)|(\d+):(\d\d)"
                           r"|(\d+))\.(\d{3})(?: |$)")
# The log file's name, as the closing lines give it.
LOGNAME_RE = r"lumivane-network-checker-\d{4}-\d{6}Z\.log"


def stamp_text(ms):
    """The stamp that a correct printer writes for `ms` milliseconds, with its blank."""
    d, rest = divmod(ms, 86400000)
    h, rest = divmod(rest, 3600000)
    m, rest = divmod(rest, 60000)
    s, milli = divmod(rest, 1000)
    if d > 0:
        return f"{d}d {h:02d}:{m:02d}:{s:02d}.{milli:03d} "
    if h > 0:
        return f"{h:2d}:{m:02d}:{s:02d}.{milli:03d} "
    if m > 0:
        return f"{m:2d}:{s:02d}.{milli:03d} "
    return f"   {s:2d}.{milli:03d} "


def _ms(days, hours, minutes, seconds, milli):
    return (((days * 24 + hours) * 60 + minutes) * 60 + seconds) * 1000 + milli


def split(line):
    """(milliseconds, message) for a line stamped as the tool writes it, (None, line)
    otherwise."""
    m = STAMP_RE.match(line)
    if not m:
        return None, line
    g = [int(x) if x and x.strip() else 0 for x in m.groups()]
    if m.group(1) is not None:
        ms = _ms(*g[0:5])
    elif m.group(6) is not None:
        ms = _ms(0, *g[5:9])
    elif m.group(10) is not None:
        ms = _ms(0, 0, *g[9:12])
    else:
        ms = _ms(0, 0, 0, *g[12:14])
    return ms, line[m.end():]


def split_copy(line):
    """(milliseconds, message) for a stamped line of a report's copy, (None, line) otherwise."""
    m = COPY_STAMP_RE.match(line)
    if not m:
        return None, line
    g = [int(x) if x else 0 for x in m.groups()]
    if m.group(1) is not None:
        ms = _ms(*g[0:4], g[10])
    elif m.group(5) is not None:
        ms = _ms(0, *g[4:7], g[10])
    elif m.group(8) is not None:
        ms = _ms(0, 0, *g[7:9], g[10])
    else:
        ms = _ms(0, 0, 0, g[9], g[10])
    return ms, line[m.end():]


def stamp_of(line):
    """A line's stamp as the closing lines write it, without blanks ("0.512"), or None."""
    m = STAMP_RE.match(line)
    return m.group(0).strip() if m else None
