"""A booted Debian system for tests: systemd as PID 1 of fresh namespaces.

System(name, lower) boots lower (the machine's own / or a root built for
another Debian release) under a writable overlay that ends with it, in its
own pid, mount, uts, ipc, net and cgroup namespaces and a cgroup of its own,
and joins it to an outside network namespace by a veth pair. Commands run
inside with nsenter. Everything the rig makes is named zarnu-rig-*: stop()
ends it, and remove_leftovers() clears what an interrupted run left behind.

Other starts of a system (nspawn.py) and the kernel guests (vm.py) build on
make_layer, start_in_cgroup and end_cgroup, and a start of System's on the
three methods System.boot calls: start_command, find_pid1 and booted.

Not thread-safe; one System per name at a time. Needs root.
"""

import ctypes
import errno
import fcntl
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PREFIX = "zarnu-rig"
# Another prefix keeps a second run's systems apart from a first's.
PREFIX = os.environ.get("ZARNU_RIG_PREFIX", DEFAULT_PREFIX)
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# The system's side of the link, and the outside namespace's side.
SYSTEM_MAC = "02:5a:52:4e:55:0a"
SYSTEM_ADDRESS = "10.239.88.10"
OUTSIDE_ADDRESS = "10.239.88.1"
PREFIX_LENGTH = 24

PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


class RigError(Exception):
    pass


def cgroup2_root():
    """Where the machine mounts cgroup v2 (alone, or beside v1 controllers)."""
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            fields = line.split()
            if fields[fields.index("-") + 1] == "cgroup2":
                return fields[4]
    raise RigError("no cgroup2 mount on this machine")


def _remove_cgroup_tree(path):
    # A cgroup goes only when empty and without children: leaves first.
    for top, dirs, _ in os.walk(path, topdown=False):
        for d in dirs:
            _rmdir_quietly(os.path.join(top, d))
    _rmdir_quietly(path)


def _rmdir_quietly(path):
    try:
        os.rmdir(path)
    except OSError as e:
        # Gone already, or still holding another system's cgroup.
        if e.errno not in (errno.ENOENT, errno.EBUSY, errno.ENOTEMPTY):
            raise


def _kill_cgroup(path):
    kill = os.path.join(path, "cgroup.kill")
    if os.path.exists(kill):
        with open(kill, "w") as f:
            f.write("1")
    for _ in range(100):
        with open(os.path.join(path, "cgroup.events")) as events:
            if "populated 0" in events.read():
                return
        time.sleep(0.05)


def start_in_cgroup(command, cgroup, log_path, env=None):
    """Starts command (a list) in cgroup, made here, with standard input the
    null device and its output in log_path; the process and whatever it
    starts live in that cgroup, and the kernel ends it when the rig ends."""
    os.makedirs(cgroup, exist_ok=True)
    cgroup_procs = os.path.join(cgroup, "cgroup.procs")

    def enter_cgroup():
        with open(cgroup_procs, "w") as f:
            f.write("0")
        _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)

    with open(log_path, "wb") as log:
        return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, preexec_fn=enter_cgroup, env=env)


def end_cgroup(cgroup):
    """Kills whatever lives in cgroup and removes it, and its parent (the
    rig's) once no other system's cgroup is left in it."""
    if os.path.isdir(cgroup):
        _kill_cgroup(cgroup)
        _remove_cgroup_tree(cgroup)
    _rmdir_quietly(os.path.dirname(cgroup))


def own_cgroup():
    with open("/proc/self/cgroup") as f:
        for line in f:
            if line.startswith("0::"):
                return os.path.join(cgroup2_root(), line[3:].strip().lstrip("/"))
    raise RigError("this process is in no cgroup v2")


def remove_leftovers(work_dirs=()):
    """Ends and removes whatever an earlier, interrupted run left: systems,
    their cgroups and outside namespaces, and the given work directories
    (glob patterns), which hold no mounts once their systems are gone."""
    parent = os.path.join(cgroup2_root(), PREFIX)
    if os.path.isdir(parent):
        for entry in os.listdir(parent):
            path = os.path.join(parent, entry)
            if os.path.isdir(path):
                end_cgroup(path)
        _rmdir_quietly(parent)
    names = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    for netns in (line.split()[0] for line in names.splitlines() if line.strip()):
        if netns.startswith(PREFIX + "-"):
            subprocess.run(["ip", "netns", "delete", netns], check=False)
    for pattern in work_dirs:
        for path in glob.glob(pattern):
            shutil.rmtree(path, ignore_errors=True)


def wait_for_dpkg_lock(timeout=600):
    """The overlay shows the machine's root live: an apt run on the machine
    while a system runs on it would corrupt that system's view."""
    deadline = time.monotonic() + timeout
    for lock in ("/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock"):
        if not os.path.exists(lock):
            continue
        with open(lock, "a") as f:
            while True:
                try:
                    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    fcntl.lockf(f, fcntl.LOCK_UN)
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise RigError(f"{lock} still held after {timeout} s")
                    time.sleep(1)


# Units that touch the machine's hardware or the host, or only cost time.
MASKED_UNITS = [
    "systemd-timesyncd.service", "systemd-pstore.service", "getty@.service",
    "console-getty.service", "container-getty@.service", "serial-getty@.service",
    "display-manager.service", "gdm.service", "gdm3.service", "lightdm.service", "sddm.service",
    "apt-daily.timer", "apt-daily-upgrade.timer", "man-db.timer", "fstrim.timer",
    "e2scrub_all.timer", "e2scrub_reap.service", "dpkg-db-backup.timer", "logrotate.timer",
    "unattended-upgrades.service", "ufw.service", "postgresql.service", "cron.service",
    "ssh.service", "systemd-networkd.service", "NetworkManager.service",
    "systemd-resolved.service", "wpa_supplicant.service", "ModemManager.service",
]
SLEEP_SERVICES = ["suspend", "hibernate", "hybrid-sleep", "suspend-then-hibernate"]
JOURNAL_FOLLOWER = """[Unit]
Description=The journal, followed for the test rig
# Stopped last, so that it sees the records of a shutdown.
DefaultDependencies=no
After=systemd-journald.service

[Service]
ExecStart=/usr/bin/journalctl --follow --all --output=json --lines=all
StandardOutput=append:/run/zarnu-rig/journal.json

[Install]
WantedBy=sysinit.target
"""


# Lets the rig's display manager stand-in own GDM's name (see display-manager.js).
DISPLAY_MANAGER_POLICY = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy user="root"><allow own="org.gnome.DisplayManager"/></policy>
  <policy context="default"><allow send_destination="org.gnome.DisplayManager"/></policy>
</busconfig>
"""


def make_layer(layer, polkit):
    """The rig's own top layer of the overlay: masked units, recording sleep
    services, polkit started (or masked), the journal followed, no policy-rc.d."""
    units = os.path.join(layer, "etc/systemd/system")
    os.makedirs(os.path.join(units, "multi-user.target.wants"))
    os.makedirs(os.path.join(units, "sysinit.target.wants"))
    for unit in MASKED_UNITS:
        os.symlink("/dev/null", os.path.join(units, unit))
    for verb in SLEEP_SERVICES:
        dropins = os.path.join(units, f"systemd-{verb}.service.d")
        os.makedirs(dropins)
        with open(os.path.join(dropins, "zarnu-rig.conf"), "w") as f:
            f.write("[Service]\nExecStart=\n"
                    f"ExecStart=/bin/sh -c 'echo {verb} >>/run/zarnu-rig/sleep-requests'\n")
    if polkit:
        os.symlink("/lib/systemd/system/polkit.service",
                   os.path.join(units, "multi-user.target.wants/polkit.service"))
    else:
        os.symlink("/dev/null", os.path.join(units, "polkit.service"))
    with open(os.path.join(units, "zarnu-rig-journal.service"), "w") as f:
        f.write(JOURNAL_FOLLOWER)
    os.symlink("../zarnu-rig-journal.service",
               os.path.join(units, "sysinit.target.wants/zarnu-rig-journal.service"))
    policies = os.path.join(layer, "etc/dbus-1/system.d")
    os.makedirs(policies)
    with open(os.path.join(policies, "zarnu-rig-display-manager.conf"), "w") as f:
        f.write(DISPLAY_MANAGER_POLICY)
    # A real Debian system has no policy-rc.d: a whiteout hides the image's.
    os.makedirs(os.path.join(layer, "usr/sbin"))
    os.mknod(os.path.join(layer, "usr/sbin/policy-rc.d"), 0o600 | 0o020000, os.makedev(0, 0))


class System:
    def __init__(self, name, lower, log_dir, image=None, polkit=True):
        self.name = name
        self.polkit = polkit
        self.lower = lower
        self.image = image
        self.run_dir = tempfile.mkdtemp(prefix=f"{PREFIX}-{name}-", dir=log_dir)
        os.chmod(self.run_dir, 0o755)
        self.share = os.path.join(self.run_dir, "share")
        self.layer = os.path.join(self.run_dir, "layer")
        os.mkdir(self.share)
        os.mkdir(os.path.join(self.run_dir, "stage"))
        self.outside = f"{PREFIX}-{name}-out"
        self.cgroup = os.path.join(cgroup2_root(), PREFIX, name)
        self.home_cgroup = own_cgroup()
        self.unshare = None
        self.pid1 = None
        self.exit_status = None
        self.stopped = False

    # --- life cycle

    def boot(self, timeout=60):
        """Starts the system and waits until systemd says it is running."""
        if self.lower == "/":
            wait_for_dpkg_lock()
        make_layer(self.layer, self.polkit)
        command, env = self.start_command()
        self.unshare = start_in_cgroup(command, self.cgroup,
                                       os.path.join(self.share, "console.log"), env)
        self.pid1 = self.find_pid1()
        self._link()
        self._wait_running(timeout)
        self.booted()

    # --- the start: these three are what another start replaces

    def start_command(self):
        """The command that starts the system, run in its cgroup, and its
        environment (None: the rig's own)."""
        return (["unshare", "--fork", "--pid", "--mount", "--uts", "--ipc", "--net", "--cgroup",
                 "--propagation", "private", "--kill-child",
                 "sh", os.path.join(HERE, "stage.sh"), self.name, self.layer, self.lower,
                 self.share, os.path.join(self.run_dir, "stage")] +
                ([self.image] if self.image else []), None)

    def find_pid1(self):
        """The system's PID 1, once the start command has made it: here
        unshare's child. Only the system lives in its cgroup, so unshare goes
        back to the rig's."""
        pid = self.unshare.pid
        for _ in range(200):
            try:
                with open(f"/proc/{pid}/task/{pid}/children") as f:
                    children = f.read().split()
            except FileNotFoundError:
                break
            if children:
                with open(os.path.join(self.home_cgroup, "cgroup.procs"), "w") as f:
                    f.write(str(pid))
                return int(children[0])
            time.sleep(0.01)
        raise RigError(f"the system did not start: {self.console_text()}")

    def booted(self):
        """What is left to do once the system is running."""

    def _link(self):
        subprocess.run(["ip", "netns", "add", self.outside], check=True)
        ip = ["ip", "-n", self.outside]
        subprocess.run(ip + ["link", "add", "rig0", "type", "veth", "peer", "name", "eth0",
                             "address", SYSTEM_MAC, "netns", str(self.pid1)], check=True)
        subprocess.run(ip + ["addr", "add", f"{OUTSIDE_ADDRESS}/{PREFIX_LENGTH}", "dev", "rig0"],
                       check=True)
        subprocess.run(ip + ["link", "set", "rig0", "up"], check=True)
        subprocess.run(ip + ["link", "set", "lo", "up"], check=True)
        inside = ["nsenter", "-t", str(self.pid1), "-n", "ip"]
        subprocess.run(inside + ["addr", "add", f"{SYSTEM_ADDRESS}/{PREFIX_LENGTH}", "dev", "eth0"],
                       check=True)
        subprocess.run(inside + ["link", "set", "eth0", "up"], check=True)
        subprocess.run(inside + ["link", "set", "lo", "up"], check=True)

    def _wait_running(self, timeout):
        deadline = time.monotonic() + timeout
        state = ""
        while time.monotonic() < deadline:
            if self.unshare.poll() is not None:
                raise RigError(f"the system ended while booting: {self.console_text()}")
            state = self.run("systemctl", "is-system-running", check=False).stdout.strip()
            if state in ("running", "degraded"):
                break
            time.sleep(0.2)
        if state != "running":
            failed = self.run("systemctl", "--failed", "--no-legend", check=False).stdout
            raise RigError(f"the system is {state or 'not up'}; failed units: {failed.strip()}")

    def wait_ended(self, timeout):
        """The status unshare ends with: 128 + the signal that ended PID 1."""
        try:
            self.exit_status = self.unshare.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        return self.exit_status

    def stop(self):
        """Ends the system, however far it got, and removes what it left.
        Calling it again does nothing."""
        if self.stopped:
            return
        self.stopped = True
        if self.unshare and self.unshare.poll() is None:
            # SIGRTMIN+4 asks systemd for a poweroff; a system that does not
            # finish it in time ends with its namespace.
            os.kill(self.pid1, signal.SIGRTMIN + 4)
            if self.wait_ended(20) is None:
                os.kill(self.pid1, signal.SIGKILL)
                self.unshare.wait(10)
        subprocess.run(["ip", "netns", "delete", self.outside], check=False,
                       stderr=subprocess.DEVNULL)
        end_cgroup(self.cgroup)

    # --- commands

    def run(self, *argv, check=True, timeout=60, input=None):
        """Runs argv as root inside the system, in a clean environment."""
        command = ["nsenter", "-t", str(self.pid1), "-a", "-r", "-w",
                   "/usr/bin/env", "-i", f"PATH={PATH}", "LANG=C.UTF-8", *argv]
        result = subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                                input=input, stdin=None if input is not None else subprocess.DEVNULL)
        if check and result.returncode != 0:
            raise RigError(f"{' '.join(argv)}: exit status {result.returncode}: "
                           f"{(result.stdout + result.stderr).strip()}")
        return result

    def outside_run(self, *argv, check=False, timeout=60):
        """Runs argv in the outside network namespace, on the machine's root."""
        return subprocess.run(["ip", "netns", "exec", self.outside, *argv],
                              capture_output=True, text=True, timeout=timeout, check=check,
                              stdin=subprocess.DEVNULL)

    def path(self, inside_path):
        """An inside path as the rig sees it while the system runs."""
        return f"/proc/{self.pid1}/root{inside_path}"

    def console_text(self):
        with open(os.path.join(self.share, "console.log"), errors="replace") as f:
            return f.read()[-2000:]
