"""One scenario, or each of its cases: its files, its network and labd, one run of the binary
in the client namespace, and every check of that run."""

import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path

from . import requests
from .certs import make_certs
from .checks import check_run
from .errors import Failure, LabError, run
from .etc import etc_mounts, make_etc
from .explain_check import check_explained
from .labd_config import labd_config
from . import netns
from .netns import Network
from .plants import plant_log_names
from .report_line import LOGNAME_RE
from .roots import bullseye_root, is_static, minimal_root
from .world import DNS_ADDR, merge_world


class Run:
    def __init__(self, proc, stdout=None, hold=None):
        """`stdout`: the console's read end when it is not proc.stdout; `hold`: a callable the
        console's reader waits on before it reads anything (a console full for a moment)."""
        self.proc = proc
        self.out = bytearray()
        self.err = bytearray()
        self.lock = threading.Lock()
        self.readers = [
            threading.Thread(target=self._pump, args=(stdout or proc.stdout, self.out, hold)),
            threading.Thread(target=self._pump, args=(proc.stderr, self.err, None))]
        for t in self.readers:
            t.start()

    def _pump(self, stream, buf, hold):
        if stream is None:
            return
        if hold:
            hold()
        for chunk in iter(lambda: stream.read1(65536), b""):
            with self.lock:
                buf.extend(chunk)

    def stdout_text(self):
        with self.lock:
            return self.out.decode("utf-8", "replace")

    def finish(self, timeout):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure(f"the binary did not exit within {timeout} s")
        finally:
            for t in self.readers:
                t.join()


def run_scenario(lab, name, work):
    """Runs a scenario, or each of its cases: a case replaces top-level fields of the scenario
    (its own "expect" lines, servers, records...) and runs the binary once. A case that cannot
    run here is skipped and the others still run: the scenario fails when one of them failed,
    is skipped when one was skipped and none failed, and passes otherwise."""
    scn = json.loads((lab.scenario_dir / f"{name}.json").read_text())
    expected_file = lab.scenario_dir / f"{name}.expected"
    if "expect" not in scn and expected_file.exists():
        scn["expect"] = expected_file.read_text()
    cases = scn.pop("cases", None)
    if cases is None:
        return run_case(lab, name, scn, work)
    failures, skips, reports = [], [], []
    for k, case in enumerate(cases):
        label = f"{name}.{k + 1}"
        title = f"case {case.get('name', label)}"
        try:
            verdict, why = run_case(lab, label, {**scn, **case}, work)
        except Failure as e:
            failures.append(f"{title}: {e}")
            continue
        if verdict == "skip":
            skips.append(f"{title}: {why}")
        else:
            reports.append(f"--- {title}\n{why}")
    if failures:
        raise Failure("\n".join(failures + [f"skipped {s}" for s in skips]))
    if skips:
        return "skip", "; ".join(skips)
    return "pass", "".join(reports)


SYSTEM_LOOKUP = """
import socket, sys, time
t = time.monotonic()
try:
    socket.getaddrinfo(sys.argv[1], None, socket.AF_INET)
except OSError:
    pass
print(time.monotonic() - t)
"""


def with_system_gap(scn, net, mounts):
    """The scenario with one more gap: the time getaddrinfo takes for the same name in the
    client namespace, with the same resolv.conf and hosts. The tool's lookup must take at least
    the configuration's nominal total (`nominal`: what its time-outs add up to; never less, it
    must not give up before the system would) and at most 0.1 s more than getaddrinfo took.
    The lower bound is not getaddrinfo's measured time: that carries its own scheduling delay
    on a loaded machine."""
    want = scn["system_lookup"]
    script = " && ".join(mounts + [f"exec python3 -c '{SYSTEM_LOOKUP}' {want['name']}"])
    took = float(net.ns(net.client, "sh", "-c", script).stdout.strip())
    gap = {"line": want["line"], "min": want["nominal"], "max": took + 0.1}
    return {**scn, "gaps": scn.get("gaps", []) + [gap]}


class Setup:
    """The files of one run, made before any namespace exists: the scenario's directory (its
    /etc files, labd's config and log), the directory the binary is copied into, the directory
    it is started from, and the root it runs in (None: the machine's own, with the lab's /etc
    files mounted over it)."""

    def __init__(self, scn, world, sdir, exe_dir, cwd, root, root_kind):
        self.scn = scn
        self.opts = scn.get("run", {})
        self.world = world
        self.sdir = sdir
        self.exe_dir = exe_dir
        self.exe = exe_dir / "network-checker"
        self.cwd = cwd
        self.root = root
        self.root_kind = root_kind


def skip_reason(scn, binary):
    """Why this machine cannot run the scenario, or None."""
    opts = scn.get("run", {})
    if (opts.get("user") == "nobody" or opts.get("plant_as")) and os.environ.get("NCLAB_USERNS"):
        return "another user's process or file needs real root, not a user namespace"
    if opts.get("root") and not is_static(binary):
        return (f"{binary} is dynamically linked: a root without its shared "
                "libraries cannot run it (this scenario is for the static build)")
    return None


def set_up(lab, name, scn, work):
    """Makes the files of one run under work/name. Returns (Setup, None), or (None, the reason
    the run is skipped on this machine)."""
    why = skip_reason(scn, lab.binary)
    if why:
        return None, why
    opts = scn.get("run", {})
    root_kind = opts.get("root")
    root = None
    if root_kind == "debian11":
        root, why = bullseye_root()
        if root is None:
            return None, f"no Debian 11 root: {why}"

    certs = work / "certs"
    if not certs.exists():
        make_certs(certs, lab.probes.names)
    sdir = work / name
    sdir.mkdir()
    make_etc(sdir / "etc", certs, scn.get("resolv", ""),
             scn.get("nameservers", [DNS_ADDR]), scn.get("trust", "hashed"))
    exe_dir = sdir / opts.get("exe_dir", "bin")
    if root_kind == "minimal":
        root = sdir / "root"
        minimal_root(root, sdir / "etc")
        exe_dir = root / "opt" / "network-checker"
    exe_dir.mkdir(exist_ok=True)
    if "fs_free" in opts:
        # run "fs_free": the binary's directory is a file system of its own (tmpfs, which counts
        # 4096-byte pages) with that many bytes left once the binary is in it: a full device
        # for the log file. Unmounted by release().
        pages = -(-Path(lab.binary).stat().st_size // 4096)
        run(["mount", "-t", "tmpfs", "-o", f"size={pages * 4096 + opts['fs_free']},mode=0755",
             "nclab-full", str(exe_dir)])
    exe_dir.chmod(0o755)
    sdir.chmod(0o755)
    work.chmod(0o755)
    try:
        shutil.copy2(lab.binary, exe_dir / "network-checker")
    except OSError:
        release(exe_dir, opts)
        raise
    other = sdir / "elsewhere"
    other.mkdir()
    cwd = exe_dir if opts.get("cwd") == "exe" or scn.get("doc") else other
    setup = Setup(scn, merge_world(lab.probes, scn), sdir, exe_dir, cwd, root, root_kind)
    (sdir / "labd.conf").write_text(labd_config(setup.world, certs))
    return setup, None


def release(exe_dir, opts):
    """Unmounts the binary's own file system (run "fs_free"), if the run has one."""
    if "fs_free" in opts:
        run(["umount", str(exe_dir)], check=False)


class LabNetwork:
    """The scenario's namespaces, checked to be isolated, with labd serving in the server
    namespace; both torn down when the block ends, on every path."""

    def __init__(self, setup, labd_path):
        self.setup = setup
        self.labd_path = labd_path
        self.net = Network(setup.world)
        self.labd = None
        self.local = None  # labd in the client namespace (client "listen")
        self.labd_log = None

    def __enter__(self):
        sdir = self.setup.sdir
        self.labd_log = open(sdir / "labd.log", "wb")
        try:
            self.net.build()
            self.net.verify_isolated()
            self.labd = subprocess.Popen(["ip", "netns", "exec", self.net.server,
                                          str(self.labd_path), str(sdir / "labd.conf")],
                                         stdout=subprocess.PIPE, stderr=self.labd_log)
            if self.labd.stdout.readline() != b"ready\n":
                raise LabError("labd did not start: " + (sdir / "labd.log").read_text())
            # client "listen": ports on which the client machine itself accepts TCP
            # connections (and closes them at once), on every address it has.
            ports = self.setup.world["client"].get("listen", [])
            if ports:
                (sdir / "listen.conf").write_text(
                    "".join(f"tcp 0.0.0.0 {int(port)} accept\n" for port in ports))
                self.local = subprocess.Popen(["ip", "netns", "exec", self.net.client,
                                               str(self.labd_path), str(sdir / "listen.conf")],
                                              stdout=subprocess.PIPE, stderr=self.labd_log)
                if self.local.stdout.readline() != b"ready\n":
                    raise LabError("the client's listener did not start: " +
                                   (sdir / "labd.log").read_text())
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self.net

    def __exit__(self, *exc):
        for server in (self.local, self.labd):
            netns.stop(server)
        self.labd = self.local = None
        if self.labd_log is not None:
            self.labd_log.close()
            self.labd_log = None
        self.net.close()
        return False


def launch_script(lab, setup, scn, net):
    """The shell script that starts the binary in the client namespace: the lab's /etc files
    mounted, the binary's root and user, its directory, umask and file-size limit. Returns
    (script, scn): a "system_lookup" is measured here, with the same mounts, and becomes one
    more gap of the returned scenario."""
    opts, sdir, exe_dir, cwd, root = setup.opts, setup.sdir, setup.exe_dir, setup.cwd, setup.root
    mounts = etc_mounts({n: f"{sdir}/etc/{n}" for n in ("resolv.conf", "hosts", "ssl")},
                        sdir / "etc-overlay")
    q = shlex.quote  # a scenario's directory name may hold any byte but '/'
    if opts.get("readonly"):
        mounts += [f"mount --bind {q(str(exe_dir))} {q(str(exe_dir))}",
                   f"mount -o remount,bind,ro {q(str(exe_dir))}"]
    if "system_lookup" in scn:
        scn = with_system_gap(scn, net, mounts)
    command = "./network-checker" if cwd == exe_dir else q(str(setup.exe))
    if root is not None:
        # The binary runs with `root` as its /, which sees the lab's /etc files and its
        # own directory as /opt/network-checker.
        if setup.root_kind == "debian11":
            mounts = [f"mount --bind {sdir}/etc/resolv.conf {root}/etc/resolv.conf",
                      f"mount --bind {sdir}/etc/hosts {root}/etc/hosts",
                      f"mount --bind {sdir}/etc/ssl {root}/etc/ssl",
                      f"mount --bind {exe_dir} {root}/opt/network-checker"]
        else:
            mounts = []
        mounts.append(f"mount --rbind /proc {root}/proc")
        inner = "/opt/network-checker"
        command = (f"unshare --root={root} --wd={inner if cwd == exe_dir else '/'} "
                   f"{'./network-checker' if cwd == exe_dir else inner + '/network-checker'}")
    if opts.get("user") == "nobody":
        command = "setpriv --reuid=nobody --regid=nogroup --clear-groups " + command
    if lab.measure_rss:
        command = f"/usr/bin/time -f %M -o {sdir}/peak-rss.txt {command}"
    redirect = {"closed": " >&-", "full": " >/dev/full"}.get(opts.get("stdout"), "")
    # run "file_limit": the file-size limit in bytes (sh's ulimit -f counts 512-byte blocks).
    limit_cmd = ([f"ulimit -f {opts['file_limit'] // 512}"] if "file_limit" in opts else [])
    script = " && ".join(mounts + [f"cd {q(str(cwd))}", "umask 002"] + limit_cmd +
                         [f"exec {command}{redirect}"])
    return script, scn


def _default_stop_signals():
    """In the child before exec: INT and HUP back to their default action. A lab started in
    the background by a shell without job control ignores INT, and an ignored signal stays
    ignored across exec; a terminal's Ctrl-C reaches a program that does not ignore it."""
    for sig in (signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


def run_binary(lab, name, setup, scn, net, script, held):
    """Runs the binary once in the client namespace, feeds it the scenario's input and waits
    for it to exit. Returns (Run, what it left unread of the typed input on a terminal)."""
    opts, sdir, exe_dir = setup.opts, setup.sdir, setup.exe_dir
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "LANG": "C.UTF-8"}
    env.update(scn.get("env", {}))

    # stdout "nonblocking-full": a non-blocking pipe, full when the tool starts, that the
    # lab begins to read only once the tool is stuck at its first line (its log file exists
    # and holds nothing yet, or lines were dropped) and half a second has passed.
    console, hold = subprocess.PIPE, None
    if opts.get("stdout") == "nonblocking-full":
        rfd, wfd = os.pipe()
        held.append(rfd)
        os.set_blocking(wfd, False)
        filler = 0
        try:
            while True:
                filler += os.write(wfd, b"f" * 65536)
        except BlockingIOError:
            pass
        console = wfd

        def hold():
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not any(
                    re.fullmatch(LOGNAME_RE, p.name) for p in exe_dir.iterdir()):
                time.sleep(0.02)
            time.sleep(0.5)
            left = filler
            while left:
                left -= len(os.read(rfd, left))
    # run "tty": standard input is a pseudo-terminal; the lab types into its master side.
    keyboard, terminal = subprocess.PIPE, None
    if opts.get("tty"):
        master, terminal = os.openpty()
        held += [master, terminal]
        keyboard = terminal
    # run "kill_after": the binary runs in a process group of its own, which gets
    # "kill_signal" (default KILL; INT as from Ctrl-C, HUP as from a closed terminal) that many
    # seconds after the start: a run stopped during a wait.
    kill_after = opts.get("kill_after")
    proc = subprocess.Popen(["ip", "netns", "exec", net.client, "sh", "-c", script],
                            stdin=keyboard, stdout=console,
                            stderr=subprocess.PIPE, env=env, start_new_session=bool(kill_after),
                            preexec_fn=_default_stop_signals if kill_after else None)
    killer = None
    if kill_after:
        sig = signal.Signals["SIG" + opts.get("kill_signal", "KILL")]
        killer = threading.Timer(kill_after, lambda: os.killpg(proc.pid, sig)
                                 if proc.poll() is None else None)
        killer.start()
    if console != subprocess.PIPE:
        os.close(console)
    r = Run(proc, os.fdopen(os.dup(rfd), "rb") if hold else None, hold)
    stdin = scn.get("stdin", "")
    limit = scn.get("timeout", 120)
    if opts.get("expect_wait"):
        # The prompt is on the screen: the tool must still be waiting a second later.
        deadline = time.monotonic() + limit
        while "Press enter to exit\n" not in r.stdout_text():
            if proc.poll() is not None or time.monotonic() > deadline:
                raise Failure("no prompt:\n" + r.stdout_text())
            time.sleep(0.05)
        time.sleep(1.0)
        if proc.poll() is not None:
            raise Failure("the binary exited without waiting for Enter")
    if terminal is not None:
        os.write(master, stdin.encode())
    else:
        proc.stdin.write(stdin.encode())
        proc.stdin.flush()
        if not opts.get("stdin_open"):
            proc.stdin.close()
    try:
        r.finish(limit)
    finally:
        if killer is not None:
            killer.cancel()
    if lab.measure_rss:
        rss = (sdir / "peak-rss.txt").read_text().split()
        if rss and rss[-1].isdigit():
            lab.peak_rss_kib[name] = int(rss[-1])
    if proc.stdin is not None and not proc.stdin.closed:
        proc.stdin.close()
    left = b""
    if terminal is not None:
        # What the tool left of the typed input goes to the next reader, the user's shell.
        os.set_blocking(terminal, False)
        try:
            left = os.read(terminal, 4096)
        except BlockingIOError:
            pass
    return r, left


def run_case(lab, name, scn, work):
    """Set-up, run and check of one run of the binary: ("pass", its report) or ("skip", why);
    a Failure when a check fails."""
    setup, why = set_up(lab, name, scn, work)
    if setup is None:
        return "skip", why
    held = []  # descriptors the lab holds during the run: FIFO readers, leases, the terminal
    try:
        with LabNetwork(setup, lab.labd) as net:
            planted = plant_log_names(setup.opts, setup.sdir, setup.exe_dir, held)
            script, scn = launch_script(lab, setup, scn, net)
            r, left = run_binary(lab, name, setup, scn, net, script, held)
            if lab.save_reports:
                lab.save_reports.mkdir(parents=True, exist_ok=True)
                (lab.save_reports / f"{name}.txt").write_text(r.stdout_text())
            verdict = check_run(lab, scn, r, setup.exe_dir, planted, left)
            check_explained(lab, name, scn, verdict[1], setup.exe_dir)
        # labd has stopped: its log holds every request it received.
        problems = requests.problems(scn.get("requests", []), (setup.sdir / "labd.log").read_text())
        if problems:
            raise Failure("\n".join(problems) + "\n--- output:\n" + verdict[1])
        return verdict
    finally:
        for fd in held:
            os.close(fd)
        release(setup.exe_dir, setup.opts)
