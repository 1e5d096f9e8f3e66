"""The client's /etc files (resolv.conf, hosts, and a trust store of the lab CA alone), and the
mounts that put them over the machine's /etc in the client's mount namespace."""

import os
import shutil
from pathlib import Path

from .errors import run
from .world import DNS_ADDR

# A PEM block that decodes to no certificate ("Not a certificate"), as a hand-edited or
# truncated bundle holds.
MALFORMED_PEM = "-----BEGIN CERTIFICATE-----\nTm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n"


def make_etc(d, certs, resolv_extra, nameservers=(DNS_ADDR,), trust="hashed"):
    """resolv.conf, hosts and an ssl/ tree that trusts the lab CA alone: hashed (the CA under
    its subject hash beside the bundle, as Debian lays it out) or bundle-only (the bundle file
    alone, no hash links, as several other distributions ship it) or none (an empty certificate
    directory, as on a minimal image without the CA certificates), or malformed (hashed, with a
    block that is no certificate in the bundle before the lab CA)."""
    d.mkdir()
    (d / "resolv.conf").write_text("".join(f"nameserver {a}\n" for a in nameservers) +
                                   resolv_extra)
    (d / "hosts").write_text("127.0.0.1\tlocalhost\n")
    ssl = d / "ssl"
    (ssl / "certs").mkdir(parents=True)
    (ssl / "private").mkdir()
    shutil.copy("/etc/ssl/openssl.cnf", ssl / "openssl.cnf")
    if trust == "none":
        return
    shutil.copy(certs / "lab-ca.pem", ssl / "certs" / "ca-certificates.crt")
    if trust == "malformed":
        (ssl / "certs" / "ca-certificates.crt").write_text(
            MALFORMED_PEM + (certs / "lab-ca.pem").read_text())
    if trust == "bundle-only":
        return
    shutil.copy(certs / "lab-ca.pem", ssl / "certs" / "lab-ca.pem")
    h = run(["openssl", "x509", "-noout", "-subject_hash", "-in", str(certs / "lab-ca.pem")])
    os.symlink("lab-ca.pem", ssl / "certs" / f"{h.stdout.strip()}.0")


def etc_mounts(files, scratch):
    """Shell commands that bind each of `files` ({name in /etc: the lab's file or directory})
    over /etc/NAME, in the mount namespace of the shell that runs them. A name the machine's
    /etc lacks (a minimal Debian 12 root has no /etc/hosts) first gets its mount point on an
    overlay of /etc whose changes live in `scratch`: the machine's own /etc is never written."""
    missing = [n for n in files if not os.path.lexists(f"/etc/{n}")]
    cmds = []
    if missing:
        upper, work = Path(scratch) / "upper", Path(scratch) / "work"
        upper.mkdir(parents=True, exist_ok=True)
        work.mkdir(parents=True, exist_ok=True)
        cmds.append(f"mount -t overlay overlay -o lowerdir=/etc,upperdir={upper},workdir={work} "
                    "/etc")
        cmds += [(f"mkdir /etc/{n}" if Path(files[n]).is_dir() else f"touch /etc/{n}")
                 for n in missing]
    return cmds + [f"mount --bind {src} /etc/{n}" for n, src in files.items()]
