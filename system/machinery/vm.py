"""A kernel guest for tests: Debian booted by QEMU on its own kernel, so that
sleep, reboot and poweroff are the real ones.

Guest(name, disk, boot_files, log_dir) runs QEMU with software emulation
only (a KVM guest never got past its firmware on these machines), one CPU
(Debian 13's kernel did not resume with two), ACPI S3 offered, one NIC
(rtl8139 by default, whose driver can wake the system) on a tap in an
outside network namespace the rig made, and QMP on a unix socket.
The guest's console, its followed journal and its hooks' reports of the NIC's
wake setting arrive on serial ports as files in `share`, so the journal
machinery reads a guest as it reads a System. The rig also plays the NIC's
wake logic (see WakeLogic). Everything is named zarnu-rig-*, and QEMU runs in
a cgroup under the rig's, so rig.remove_leftovers() clears an interrupted run.

Not thread-safe but for what qmp.Qmp and WakeLogic say. Needs root.
"""

import os
import subprocess
import tempfile
import threading
import time

from machinery import qmp, rig
from machinery.service import ask_identity

HERE = os.path.dirname(os.path.abspath(__file__))
TAP = "tap0"
NETDEV = "n0"


class Guest:
    def __init__(self, name, disk, boot_files, log_dir, nic="rtl8139"):
        self.name = name
        self.disk = disk
        self.kernel, self.initrd = boot_files
        self.nic = nic
        self.run_dir = tempfile.mkdtemp(prefix=f"{rig.PREFIX}-{name}-", dir=log_dir)
        self.share = self.run_dir
        self.outside = f"{rig.PREFIX}-{name}-out"
        self.cgroup = os.path.join(rig.cgroup2_root(), rig.PREFIX, name)
        self.qemu = None
        self.qmp = None
        self.wake_logic = None
        self.stopped = False
        self.exit_status = None

    def _network(self):
        subprocess.run(["ip", "netns", "add", self.outside], check=True)
        ip = ["ip", "-n", self.outside]
        subprocess.run(ip + ["tuntap", "add", "dev", TAP, "mode", "tap"], check=True)
        subprocess.run(ip + ["addr", "add", f"{rig.OUTSIDE_ADDRESS}/{rig.PREFIX_LENGTH}", "dev", TAP],
                       check=True)
        subprocess.run(ip + ["link", "set", TAP, "up"], check=True)
        subprocess.run(ip + ["link", "set", "lo", "up"], check=True)

    def command_line(self):
        files = {part: os.path.join(self.share, part) for part in
                 ("console.log", "journal.json", "wake.log")}
        return [
            "qemu-system-x86_64", "-accel", "tcg", "-machine", "pc", "-smp", "1", "-m", "1024",
            "-display", "none", "-nodefaults", "-no-user-config",
            # ACPI S3, which QEMU's PIIX4 hides unless asked.
            "-global", "PIIX4_PM.disable_s3=0",
            "-kernel", self.kernel, "-initrd", self.initrd,
            "-append", "root=/dev/vda rw console=ttyS0 net.ifnames=0 quiet",
            "-drive", f"file={self.disk},format=raw,if=virtio,cache=unsafe",
            "-netdev", f"tap,id={NETDEV},ifname={TAP},script=no,downscript=no",
            "-device", f"{self.nic},netdev={NETDEV},mac={rig.SYSTEM_MAC}",
            "-chardev", f"file,id=s0,path={files['console.log']}", "-serial", "chardev:s0",
            "-chardev", f"file,id=s1,path={files['journal.json']}", "-serial", "chardev:s1",
            "-chardev", f"file,id=s2,path={files['wake.log']}", "-serial", "chardev:s2",
            "-qmp", f"unix:{self.qmp_path()},server=on,wait=off",
        ]

    def qmp_path(self):
        return os.path.join(self.run_dir, "qmp.sock")

    def start(self):
        """Starts QEMU; boot() waits for the service too."""
        self._network()
        self.qemu = rig.start_in_cgroup(["ip", "netns", "exec", self.outside] + self.command_line(),
                                        self.cgroup, os.path.join(self.run_dir, "qemu.log"))
        self.qmp = qmp.Qmp(self.qmp_path())
        self.wake_logic = WakeLogic(self)

    def wait_answering(self, timeout):
        """Seconds until the service answers the identity query, or None."""
        began = time.monotonic()
        while time.monotonic() - began < timeout:
            if self.qemu.poll() is not None:
                raise rig.RigError(f"QEMU ended: {self.console_text()}")
            answer, _ = ask_identity(self)
            if answer:
                return time.monotonic() - began
            time.sleep(0.2)
        return None

    def boot(self, timeout=180):
        self.start()
        if self.wait_answering(timeout) is None:
            raise rig.RigError(f"the service never answered: {self.console_text()}")

    def wake_reports(self):
        """The hooks' reports so far: (when, Wake-on) a line."""
        try:
            with open(os.path.join(self.share, "wake.log"), errors="replace") as f:
                return [tuple(line.split()[:2]) for line in f if len(line.split()) >= 2]
        except FileNotFoundError:
            return []

    def wait_ended(self, timeout):
        """QEMU's exit status, or None while it runs on."""
        try:
            self.exit_status = self.qemu.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        return self.exit_status

    def stop(self):
        if self.stopped:
            return
        self.stopped = True
        if self.wake_logic:
            self.wake_logic.stop()
        if self.qmp:
            self.qmp.close()
        if self.qemu and self.qemu.poll() is None:
            self.qemu.kill()
            self.qemu.wait(10)
        subprocess.run(["ip", "netns", "delete", self.outside], check=False,
                       stderr=subprocess.DEVNULL)
        rig.end_cgroup(self.cgroup)

    def outside_run(self, *argv, check=False, timeout=60):
        """Runs argv in the outside network namespace, on the machine's root."""
        return subprocess.run(["ip", "netns", "exec", self.outside, *argv],
                              capture_output=True, text=True, timeout=timeout, check=check,
                              stdin=subprocess.DEVNULL)

    def console_text(self):
        try:
            with open(os.path.join(self.share, "console.log"), errors="replace") as f:
                return f.read()[-2000:]
        except FileNotFoundError:
            return ""


class WakeLogic:
    """The NIC's part while the guest sleeps, played by the rig (QEMU's NIC
    takes no part in a sleep): from the rig's sleep hook's report on, the
    NIC's link is down for QEMU until the guest is woken, so that nothing
    sent meanwhile reaches the guest, as a sleeping NIC hands nothing on
    (QEMU would queue it for after the resume, and the 8139cp driver then
    received nothing more); and
    while the guest is suspended, a magic packet for its MAC wakes it through
    QMP, but only if the NIC was armed for magic packets ("g" among its
    Wake-on modes) as the guest went to sleep, as the hook reported. `wakes`
    holds the times (s since the epoch) of the packets that woke it. Threads
    of its own read the watcher and the hook's reports; wakeup() may be
    called from any thread."""

    def __init__(self, guest):
        self.guest = guest
        self.wakes = []
        self.ignored = []
        self._lock = threading.Lock()
        self._blocked = False
        self._stopping = False
        self.watcher = subprocess.Popen(
            ["ip", "netns", "exec", guest.outside, "python3", os.path.join(HERE, "magic.py"), TAP,
             rig.SYSTEM_MAC], stdout=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)
        if self.watcher.stdout.readline().strip() != "listening":
            raise rig.RigError("the magic packet watcher did not start")
        for target in (self._watch, self._follow_reports):
            threading.Thread(target=target, daemon=True).start()

    def armed(self):
        sleeps = [wake for when, wake in self.guest.wake_reports() if when == "sleep-pre"]
        return bool(sleeps) and "g" in sleeps[-1]

    def _block(self, on):
        with self._lock:
            if self._blocked == on:
                return
            self._blocked = on
            self.guest.qmp.command("set_link", name=NETDEV, up=not on)

    def wakeup(self):
        self._block(False)
        self.guest.qmp.command("system_wakeup")

    def _follow_reports(self):
        seen = 0
        while not self._stopping:
            reports = self.guest.wake_reports()
            for when, _ in reports[seen:]:
                self._block(when == "sleep-pre")
            seen = len(reports)
            time.sleep(0.01)

    def _watch(self):
        for line in self.watcher.stdout:
            seen = float(line)
            try:
                if self.guest.qmp.status() == "suspended" and self.armed():
                    self.wakeup()
                    self.wakes.append(seen)
                else:
                    self.ignored.append(seen)
            except qmp.QmpError:
                return

    def stop(self):
        self._stopping = True
        if self.watcher.poll() is None:
            self.watcher.kill()
        self.watcher.wait(10)
