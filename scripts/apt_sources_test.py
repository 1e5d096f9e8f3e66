#!/usr/bin/env python3
"""apt_sources.py on a table of apt configurations, each written into a temporary /etc/apt:
the mirror debootstrap is given, and the private sources of a release, byte for byte."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import apt_sources  # noqa: E402

KEY = "/usr/share/keyrings/debian-archive-keyring.gpg"

# A Debian 12 installation's own file: the release and its updates in one stanza, security in
# another.
DEBIAN_SOURCES = f"""\
Types: deb
# file:/srv/snapshot/archive/debian/20250520T000000Z
URIs: file:/srv/mirror/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: {KEY}

Types: deb
URIs: file:/srv/mirror/debian-security
Suites: bookworm-security
Components: main
Signed-By: {KEY}
"""

# (name, files under /etc/apt, types, the mirror, the private sources.list, the derived
# .sources files in turn)
CASES = [
    ("a Debian 12 installation's deb822 file", {"sources.list.d/debian.sources": DEBIAN_SOURCES},
     "deb-src", "file:/srv/mirror/debian", "",
     [f"""\
Types: deb-src
URIs: file:/srv/mirror/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: {KEY}

Types: deb-src
URIs: file:/srv/mirror/debian-security
Suites: bookworm-security
Components: main
Signed-By: {KEY}

"""]),
    ("a classic sources.list, with a third party's list beside it",
     {"sources.list": """\
# the installer's
deb file:/srv/mirror/debian bookworm main contrib
deb-src file:/srv/mirror/debian bookworm main
#deb file:/srv/mirror/debian bookworm-backports main
deb file:/srv/mirror/debian-security bookworm-security main
deb\tfile:/srv/mirror/debian  bookworm-updates   main

deb file:/srv/mirror/debian bullseye main
""",
      "sources.list.d/tools.list":
          f"deb [arch=amd64 signed-by={KEY}] file:/srv/tools/apt stable main\n"},
     "deb deb-src", "file:/srv/mirror/debian", """\
deb file:/srv/mirror/debian bookworm main contrib
deb-src file:/srv/mirror/debian bookworm main contrib
deb file:/srv/mirror/debian-security bookworm-security main
deb-src file:/srv/mirror/debian-security bookworm-security main
deb\tfile:/srv/mirror/debian  bookworm-updates   main
deb-src\tfile:/srv/mirror/debian  bookworm-updates   main
""", []),
    ("options: arch= dropped wherever it stands, the option list in one word or several",
     {"sources.list.d/a.list": f"""\
deb [arch=amd64] file:/srv/a/debian bookworm main
deb [ arch=amd64,arm64 signed-by={KEY} ] file:/srv/b/debian bookworm-updates main
deb [signed-by={KEY} arch=amd64] file:/srv/c/debian bookworm-security main
"""},
     "deb-src", "file:/srv/a/debian", f"""\
deb-src [] file:/srv/a/debian bookworm main
deb-src [  signed-by={KEY} ] file:/srv/b/debian bookworm-updates main
deb-src [signed-by={KEY} ] file:/srv/c/debian bookworm-security main
""", []),
    ("deb822: several URIs and suites, comments, Architectures, other releases, disabled and "
     "source-only stanzas, a key written into the stanza",
     {"sources.list.d/b.sources": f"""\
# a comment before the first stanza


Types: deb deb-src
URIs: file:/srv/one/debian file:/srv/two/debian
Suites: bullseye bookworm-backports
Architectures: amd64
# a comment inside it
Components: main non-free-firmware

Types: deb
URIs: file:/srv/off/debian
Suites: bookworm
Enabled: no

Types: deb-src
URIs: file:/srv/src/debian
Suites: bookworm

Types: deb
URIs: file:/srv/old/debian
Suites: bullseye bullseye-updates

Types: deb
URIs: file:/srv/keyed/debian
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w
 -----END PGP PUBLIC KEY BLOCK-----
""",
      "sources.list.d/a.sources": DEBIAN_SOURCES.replace("bookworm", "trixie")},
     "deb deb-src", "file:/srv/keyed/debian", "",
     ["", """\
Types: deb deb-src
URIs: file:/srv/one/debian file:/srv/two/debian
Suites: bullseye bookworm-backports
Components: main non-free-firmware

Types: deb deb-src
URIs: file:/srv/keyed/debian
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w
 -----END PGP PUBLIC KEY BLOCK-----

"""]),
    ("a one-line entry is the mirror before any stanza; the mirror needs the release itself",
     {"sources.list.d/z.list": "deb file:/srv/updates/debian bookworm-updates main\n"
                               "deb file:/srv/list/debian bookworm main\n",
      "sources.list.d/a.sources": DEBIAN_SOURCES},
     "deb-src", "file:/srv/list/debian",
     "deb-src file:/srv/updates/debian bookworm-updates main\n"
     "deb-src file:/srv/list/debian bookworm main\n",
     [DEBIAN_SOURCES.replace("Types: deb", "Types: deb-src").replace(
         "# file:/srv/snapshot/archive/debian/20250520T000000Z\n", "") + "\n"]),
    ("no entry of the release: no mirror, nothing derived",
     {"sources.list": "deb file:/srv/mirror/debian bookworm-security main\n"
                      "deb-src file:/srv/mirror/debian bookworm main\n",
      "sources.list.d/old.sources": DEBIAN_SOURCES.replace("bookworm", "bullseye")},
     "deb-src", None,
     "deb-src file:/srv/mirror/debian bookworm-security main\n", [""]),
    # Where the readers of the lab and of build-static-deps.sh parted ways, one answer:
    ("an option list that never closes is no entry",
     {"sources.list": f"deb [ signed-by={KEY} file:/srv/d/debian bookworm main\n"},
     "deb-src", None, "", []),
    ("hidden files and other names are not read, as the shell's *.sources leaves them",
     {"sources.list.d/.hidden.sources": DEBIAN_SOURCES,
      "sources.list.d/debian.sources.disabled": DEBIAN_SOURCES,
      "sources.list.d/.hidden.list": "deb file:/srv/mirror/debian bookworm main\n"},
     "deb-src", None, "", []),
    ("Enabled: no disables a stanza wherever the field stands",
     {"sources.list.d/x.sources": "Enabled: no\nTypes: deb\nURIs: file:/srv/x/debian\n"
                                  "Suites: bookworm\n"},
     "deb-src", None, "", [""]),
    ("bytes that are not UTF-8 pass through unchanged, line ends as written",
     {"sources.list": b"deb file:/srv/mirror/debian bookworm main # caf\xe9\r\n"},
     "deb-src", "file:/srv/mirror/debian",
     b"deb-src file:/srv/mirror/debian bookworm main # caf\xe9\r\n".decode(
         "utf-8", "surrogateescape"), []),
]


def write_tree(root, files):
    apt = root / "apt"
    (apt / "sources.list.d").mkdir(parents=True)
    for name, content in files.items():
        data = content if isinstance(content, bytes) else content.encode()
        (apt / name).write_bytes(data)
    (root / "os-release").write_text('PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\n'
                                     'VERSION_CODENAME=bookworm\n')
    return apt


class AptSources(unittest.TestCase):
    def test_table(self):
        for name, files, types, mirror, listing, parts in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                apt = write_tree(Path(tmp), files)
                self.assertEqual(apt_sources.debian_mirror(apt, Path(tmp) / "os-release"), mirror)
                self.assertEqual(apt_sources.private_sources("bookworm", types, apt),
                                 (listing, parts))

    def test_no_release_in_os_release_is_no_mirror(self):
        with tempfile.TemporaryDirectory() as tmp:
            apt = write_tree(Path(tmp), {"sources.list.d/debian.sources": DEBIAN_SOURCES})
            (Path(tmp) / "os-release").write_text("ID=debian\n")
            self.assertIsNone(apt_sources.debian_mirror(apt, Path(tmp) / "os-release"))

    def test_command_writes_the_files_and_prints_the_mirror(self):
        script = Path(__file__).resolve().parent / "apt_sources.py"
        with tempfile.TemporaryDirectory() as tmp:
            apt = write_tree(Path(tmp), {
                "sources.list": b"deb file:/srv/m/debian bookworm main # \xe9\n",
                "sources.list.d/a.sources": DEBIAN_SOURCES.replace("bookworm", "trixie"),
                "sources.list.d/b.sources": DEBIAN_SOURCES})
            out = Path(tmp) / "private"
            subprocess.run([sys.executable, script, "--apt", apt, "private", "bookworm",
                            "deb-src", out], check=True)
            self.assertEqual((out / "sources.list").read_bytes(),
                             b"deb-src file:/srv/m/debian bookworm main # \xe9\n")
            self.assertEqual(sorted(p.name for p in (out / "sources.list.d").iterdir()),
                             ["derived-1.sources", "derived-2.sources"])
            self.assertEqual((out / "sources.list.d" / "derived-1.sources").read_text(), "")
            self.assertIn("Types: deb-src\nURIs: file:/srv/mirror/debian-security\n",
                          (out / "sources.list.d" / "derived-2.sources").read_text())

            def mirror(os_release):
                return subprocess.run([sys.executable, script, "--apt", apt, "mirror",
                                       "--os-release", os_release],
                                      capture_output=True, text=True)
            found = mirror(Path(tmp) / "os-release")
            self.assertEqual((found.returncode, found.stdout), (0, "file:/srv/m/debian\n"))
            (Path(tmp) / "none").write_text("ID=debian\n")
            none = mirror(Path(tmp) / "none")
            self.assertEqual((none.returncode, none.stdout), (1, ""))


if __name__ == "__main__":
    unittest.main()
