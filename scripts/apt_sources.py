#!/usr/bin/env python3
"""The machine's apt sources, read once for every script that follows them.

Two forms are read: one-line entries ("deb [options] URI SUITE COMPONENTS" in
/etc/apt/sources.list and sources.list.d/*.list) and deb822 stanzas (sources.list.d/*.sources,
with Types, URIs, Suites and Enabled fields; several suites and URIs a stanza). What the callers
need from them:

- `debian_mirror()`: the URI of the machine's entry for its Debian release, the main archive
  (not the -updates or -security suites): what debootstrap of another release is pointed at.
- `private_sources(codename, types)`: the entries of a release, retyped, for a private apt
  configuration that follows the machine's own (scripts/private-apt.sh), so that no archive
  host is ever written into the repository.

As a command:

    apt_sources.py mirror                        prints the mirror, or fails with status 1
    apt_sources.py private CODENAME TYPES DIR    writes DIR/sources.list and
                                                 DIR/sources.list.d/derived-N.sources

Only the Python standard library, so any script can run it with the machine's python3.
"""

import argparse
import fnmatch
import locale
import re
import sys
from dataclasses import dataclass
from pathlib import Path

APT = Path("/etc/apt")
OS_RELEASE = Path("/etc/os-release")

# Fields of a line are split as apt (and awk) split them: on spaces and tabs, nothing else; a
# carriage return stays part of the word it ends.
_BLANKS = re.compile(r"[ \t]+")


def _words(text):
    text = text.strip(" \t")
    return _BLANKS.split(text) if text else []


def _read(path):
    """The file's text with its line ends as written (no newline translation), and bytes that
    are not UTF-8 carried through unchanged."""
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
        return f.read()


def _files(directory, pattern):
    """The regular files of `directory` that the shell's glob `pattern` names, in the order the
    shell lists them (its collation; hidden files left out), so that a script's output does not
    depend on which of the two listed them."""
    if not directory.is_dir():
        return []
    names = [p.name for p in directory.iterdir()
             if not p.name.startswith(".") and fnmatch.fnmatchcase(p.name, pattern)]
    return [directory / n for n in sorted(names, key=locale.strxfrm)
            if (directory / n).is_file()]


def _list_files(apt):
    """The files of one-line entries: sources.list, then sources.list.d/*.list."""
    main = apt / "sources.list"
    return ([main] if main.is_file() else []) + _files(apt / "sources.list.d", "*.list")


@dataclass(frozen=True)
class OneLine:
    """One "deb" or "deb-src" line of a .list file, as written."""
    text: str
    kind: str    # the line's first word: deb or deb-src
    start: int   # where that word starts in `text`
    uri: str
    suite: str

    def retyped(self, kind):
        """The line as another type, its arch= option dropped (the private configuration
        chooses the architectures)."""
        text = self.text[:self.start] + kind + self.text[self.start + len(self.kind):]
        return re.sub(r"arch=[^ \]]*", "", text)


def _one_line(text):
    """The entry on a line, or None for comments, blank lines and lines apt would not take (an
    option list that never closes)."""
    words = _words(text)
    if not words or words[0] not in ("deb", "deb-src"):
        return None
    i = 1
    if len(words) > 1 and words[1].startswith("["):
        while i < len(words) and not words[i].endswith("]"):
            i += 1
        if i == len(words):
            return None
        i += 1
    uri = words[i] if i < len(words) else ""
    suite = words[i + 1] if i + 1 < len(words) else ""
    return OneLine(text, words[0], text.index(words[0]), uri, suite)


def one_line_entries(path):
    return [e for e in map(_one_line, _read(path).split("\n")) if e is not None]


@dataclass(frozen=True)
class Stanza:
    """One deb822 stanza: its lines as written, and the fields a reader of the sources needs
    (a field's value as words; a continuation line adds nothing to them)."""
    lines: tuple
    fields: dict

    def words(self, name):
        return self.fields.get(name, [])

    @property
    def enabled(self):
        return self.words("Enabled") != ["no"]

    def retyped(self, types):
        """The stanza as `types`, with no Architectures line and no comment: the text of a
        stanza of the private configuration, its blank line after it."""
        out = []
        for line in self.lines:
            if line.startswith("#") or line.startswith("Architectures:"):
                continue
            out.append("Types: " + types if line.startswith("Types:") else line)
        return "".join(line + "\n" for line in out) + "\n"


def stanzas(path):
    """The stanzas of a .sources file; a line of nothing but blanks ends one."""
    found, lines = [], []
    for line in _read(path).split("\n") + [""]:
        if line.strip(" \t"):
            lines.append(line)
            continue
        if lines:
            fields = {}
            for field in lines:
                if field.startswith(("#", " ", "\t")) or ":" not in field:
                    continue
                name, value = field.split(":", 1)
                fields[name.strip(" \t")] = _words(value)
            found.append(Stanza(tuple(lines), fields))
        lines = []
    return found


def _of_release(suite, codename):
    return suite == codename or suite.startswith(codename + "-")


def private_sources(codename, types, apt=APT):
    """The machine's entries of release `codename` (its -updates, -security and other suites
    included), once for each of `types` (e.g. "deb-src" or "deb deb-src"): the text of the
    private sources.list, and for each .sources file in turn the text of its derived stanzas
    (empty when it has none of the release)."""
    kinds = types.split()
    listing = []
    for path in _list_files(apt):
        for entry in one_line_entries(path):
            if entry.kind == "deb" and _of_release(entry.suite, codename):
                listing += [entry.retyped(kind) + "\n" for kind in kinds]
    parts = []
    for path in _files(apt / "sources.list.d", "*.sources"):
        parts.append("".join(
            s.retyped(types) for s in stanzas(path)
            if s.enabled and "deb" in s.words("Types")
            and any(_of_release(suite, codename) for suite in s.words("Suites"))))
    return "".join(listing), parts


def codename(os_release=OS_RELEASE):
    """The release's code name from os-release (VERSION_CODENAME), or ""."""
    for line in Path(os_release).read_text().splitlines():
        if line.startswith("VERSION_CODENAME="):
            return line.split("=", 1)[1].strip().strip('"')
    return ""


def debian_mirror(apt=APT, os_release=OS_RELEASE):
    """The URI of the machine's own apt entry for its Debian release (the main archive, not
    its updates or security suites), or None. One-line entries come before deb822 stanzas."""
    release = codename(os_release)
    if not release:
        return None
    for path in _list_files(apt):
        for entry in one_line_entries(path):
            if entry.kind == "deb" and entry.suite == release:
                return entry.uri
    for path in _files(apt / "sources.list.d", "*.sources"):
        for s in stanzas(path):
            if (s.enabled and "deb" in s.words("Types") and release in s.words("Suites")
                    and s.words("URIs")):
                return s.words("URIs")[0]
    return None


def _write(path, text):
    with open(path, "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
        f.write(text)


def main(argv):
    # The files are listed in the order of the caller's locale, as its shell would list them.
    locale.setlocale(locale.LC_COLLATE, "")
    parser = argparse.ArgumentParser(prog="apt_sources.py", description=__doc__.split("\n")[0])
    parser.add_argument("--apt", type=Path, default=APT, help="apt's configuration directory")
    commands = parser.add_subparsers(dest="command", required=True)
    mirror = commands.add_parser("mirror", help="the URI of the entry for this Debian release")
    mirror.add_argument("--os-release", type=Path, default=OS_RELEASE)
    private = commands.add_parser("private", help="the private sources of a release")
    private.add_argument("codename")
    private.add_argument("types", help='"deb-src" or "deb deb-src"')
    private.add_argument("dir", type=Path)
    args = parser.parse_args(argv)
    if args.command == "mirror":
        uri = debian_mirror(args.apt, args.os_release)
        if uri is None:
            return 1
        print(uri)
        return 0
    listing, parts = private_sources(args.codename, args.types, args.apt)
    (args.dir / "sources.list.d").mkdir(parents=True, exist_ok=True)
    _write(args.dir / "sources.list", listing)
    for n, text in enumerate(parts, 1):
        _write(args.dir / "sources.list.d" / f"derived-{n}.sources", text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
