"""Files planted at the names the log file may take during a run (run "plant"): the tool must
refuse links, FIFOs and leased or foreign files, and write after other earlier content."""

import datetime
import fcntl
import os
import signal

# Links planted at the log file's coming names, and what their target holds.
LINK_PLANTS = ("symlink", "hardlink")
LINK_TARGET_TEXT = "not the log\n"
# Other things planted there that the tool must refuse at once: FIFOs (with a reader the lab
# holds, or none) and a file of the lab's under a read lease.
FIFO_PLANTS = ("fifo", "fifo-reader")
LEASE_TEXT = "under a lease\n"
REFUSED_PLANTS = LINK_PLANTS + FIFO_PLANTS + ("lease",)


def log_names_near(start, seconds):
    now = start
    names = []
    for k in range(-1, seconds):
        t = now + datetime.timedelta(seconds=k)
        names.append(f"lumivane-network-checker-{t:%m%d-%H%M%S}Z.log")
    return names


def plant_log_names(opts, sdir, exe_dir, held):
    """Files planted at the names the log file may take in the next seconds (run "plant");
    returns {name: what the planted name leads to}. Descriptors the lab must hold during the
    run (FIFO readers, leases) go into `held`."""
    planted = {}
    kind = opts.get("plant")
    if not kind:
        return planted
    start = datetime.datetime.now(datetime.timezone.utc)
    for n in log_names_near(start, 20):
        if kind in LINK_PLANTS:
            target = sdir / f"target-{n}"
            target.write_text(LINK_TARGET_TEXT)
            (os.symlink if kind == "symlink" else os.link)(target, exe_dir / n)
            planted[n] = target
        elif kind in FIFO_PLANTS:
            os.mkfifo(exe_dir / n, 0o666)
            if kind == "fifo-reader":
                held.append(os.open(exe_dir / n, os.O_RDONLY | os.O_NONBLOCK))
            planted[n] = exe_dir / n
        elif kind == "lease":
            # The kernel tells the lease holder (the lab) of a break by SIGIO.
            signal.signal(signal.SIGIO, lambda *_: None)
            (exe_dir / n).write_text(LEASE_TEXT)
            fd = os.open(exe_dir / n, os.O_RDONLY)
            held.append(fd)
            fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_RDLCK)
            planted[n] = exe_dir / n
        else:
            (exe_dir / n).write_text(kind)
            planted[n] = exe_dir / n
        if opts.get("plant_as") == "nobody":
            os.chown(exe_dir / n, 65534, 65534)
            (exe_dir / n).chmod(0o666)
    return planted
