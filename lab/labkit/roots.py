"""Other roots a scenario may run the binary in ("root" in its run options): a minimal root,
and a Debian 11 root made once with debootstrap and cached in build/lab-roots."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import apt_sources  # noqa: E402  (the machine's apt sources, read once for every script)

ROOTS_DIR = Path(__file__).resolve().parent.parent.parent / "build" / "lab-roots"
DEBOOTSTRAP_TIMEOUT = 300


def is_static(path):
    """True when the ELF executable at `path` names no program interpreter: it needs no shared
    library, so it can run in a root that holds nothing else."""
    with open(path, "rb") as f:
        head = f.read(64)
        if len(head) < 64 or head[:4] != b"\x7fELF" or head[4] != 2:
            return False
        phoff = int.from_bytes(head[32:40], "little")
        phentsize = int.from_bytes(head[54:56], "little")
        phnum = int.from_bytes(head[56:58], "little")
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    PT_INTERP = 3
    return all(int.from_bytes(table[k * phentsize:k * phentsize + 4], "little") != PT_INTERP
               for k in range(phnum))


def minimal_root(root, etc):
    """A root holding nothing but a mount point for /proc, resolv.conf, hosts and a trust store
    laid out as on Fedora and RHEL: the bundle under /etc/pki/tls/certs/, no /etc/ssl and no
    /usr/lib/ssl. The binary goes into /opt/network-checker/."""
    (root / "proc").mkdir(parents=True)
    (root / "etc" / "pki" / "tls" / "certs").mkdir(parents=True)
    shutil.copy(etc / "resolv.conf", root / "etc" / "resolv.conf")
    shutil.copy(etc / "hosts", root / "etc" / "hosts")
    shutil.copy(etc / "ssl" / "certs" / "lab-ca.pem",
                root / "etc" / "pki" / "tls" / "certs" / "ca-bundle.crt")
    (root / "opt" / "network-checker").mkdir(parents=True)


def debian_mirror():
    """The URI of the machine's own apt entry for its Debian release (the main archive, not
    its updates or security suites), or None: read by the project's one reader of the apt
    sources, which the static build's private apt configuration uses too."""
    return apt_sources.debian_mirror()


def bullseye_root():
    """A Debian 11 root (debootstrap --variant=minbase bullseye from the machine's own Debian
    mirror), made once and cached under build/lab-roots. Returns (root, None), or (None, the
    reason it cannot be had)."""
    root = ROOTS_DIR / "bullseye"
    if (root / ".complete").exists():
        return _mount_points(root), None
    if os.environ.get("NCLAB_USERNS"):
        return None, "making a Debian 11 root with debootstrap needs real root"
    if shutil.which("debootstrap") is None:
        return None, "debootstrap is not installed (scripts/install-deps.sh)"
    mirror = debian_mirror()
    if mirror is None:
        return None, "the machine's apt sources name no Debian mirror"
    tmp = ROOTS_DIR / "bullseye.tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    ROOTS_DIR.mkdir(parents=True, exist_ok=True)
    print("lab: making a Debian 11 root with debootstrap from the machine's Debian mirror",
          flush=True)
    try:
        r = subprocess.run(["debootstrap", "--variant=minbase", "bullseye", str(tmp), mirror],
                           capture_output=True, text=True, timeout=DEBOOTSTRAP_TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, f"debootstrap did not finish within {DEBOOTSTRAP_TIMEOUT} s"
    if r.returncode != 0:
        last = (r.stdout + r.stderr).strip().splitlines()[-1:] or ["no output"]
        return None, f"debootstrap failed (exit {r.returncode}): {last[0]}"
    version = (tmp / "etc" / "debian_version").read_text().strip()
    if not version.startswith("11."):
        return None, f"debootstrap made Debian {version}, not Debian 11"
    (tmp / ".complete").write_text(version + "\n")
    shutil.rmtree(root, ignore_errors=True)
    tmp.rename(root)
    return _mount_points(root), None


def _mount_points(root):
    """What the lab's files are bind-mounted onto in a Debian root."""
    (root / "opt" / "network-checker").mkdir(parents=True, exist_ok=True)
    (root / "etc" / "ssl").mkdir(exist_ok=True)
    for name in ("resolv.conf", "hosts"):
        (root / "etc" / name).touch()
    return root
