"""A booted Debian system for tests, started by systemd-nspawn.

NspawnSystem is a System (rig.py) with its overlay stack, veth, cgroup and
commands; only the start differs, in the three methods a start of System's
replaces: the stack is mounted in a private mount namespace and
systemd-nspawn boots it as the directory of a container in a network
namespace of its own, which the rig then joins to the outside namespace as
for its own boot. nspawn registers nothing and keeps to the
cgroup the rig made (no systemd is PID 1 of this machine), and keeps the
system off the machine's modules, clock and devices itself. Two of its
defaults would break the unit's sandbox and are undone: its seccomp filter's
refusal of bpf(2), and its stand-in for /proc/kmsg.

Not thread-safe; one system per name at a time. Needs root.
"""

import glob
import os
import shutil
import signal
import subprocess
import time

from machinery import rig

# The system's /sys/power/state, as stage.sh gives it: logind refuses a
# suspend unless a sleep state is listed.
POWER_STATES = "freeze mem disk\n"
# Mounts the stack as stage.sh does (images.sh), then hands it to nspawn.
# Usage: sh -c MOUNT_AND_BOOT sh HERE NAME BASE LAYER LOWER IMAGE NSPAWN_ARGS...
MOUNT_AND_BOOT = r"""set -eu
. "$1/images.sh"
name=$2 base=$3 layer=$4 lower=$5 image=$6
shift 6
mount_stack "$base" "$layer" "$lower" "$image"
write_identity "$base/root" "$name"
exec systemd-nspawn --directory="$base/root" "$@"
"""
# Where nspawn keeps a running container's state on the machine.
PROPAGATE = "/run/systemd/nspawn/propagate"


def remove_leftovers(work_dirs=()):
    """rig.remove_leftovers, and what nspawn leaves of a container it did
    not see end."""
    rig.remove_leftovers(work_dirs)
    for path in glob.glob(os.path.join(PROPAGATE, rig.PREFIX + "-*")):
        shutil.rmtree(path, ignore_errors=True)


def nspawn_arguments(name, share, power_state):
    return [
        "--boot", f"--machine={rig.PREFIX}-{name}", f"--hostname={name}",
        "--register=no", "--keep-unit", "--private-network", "--settings=no",
        "--console=read-only", "--link-journal=no", "--resolv-conf=off", "--timezone=off",
        # nspawn's own filter refuses bpf(2): systemd 257 then applies no
        # SocketBindAllow/Deny, which the unit's sandbox relies on.
        "--system-call-filter=bpf",
        f"--bind={share}:/run/zarnu-rig", f"--bind={share}/journal:/var/log/journal",
        f"--bind={power_state}:/sys/power/state",
    ]


class NspawnSystem(rig.System):
    """rig.System with nspawn's start in place of the rig's own."""

    def start_command(self):
        power_state = os.path.join(self.run_dir, "power-state")
        with open(power_state, "w") as f:
            f.write(POWER_STATES)
        os.makedirs(os.path.join(self.share, "journal"))
        # cgroup v2 alone, as the rig's own boot gives it, not nspawn's
        # hybrid layout for a machine that mounts v1 controllers too.
        env = dict(os.environ, SYSTEMD_NSPAWN_UNIFIED_HIERARCHY="1")
        return (["unshare", "--mount", "--propagation", "private",
                 "sh", "-c", MOUNT_AND_BOOT, "sh", rig.HERE, self.name,
                 os.path.join(self.run_dir, "stage"), self.layer, self.lower,
                 self.image or ""] + nspawn_arguments(self.name, self.share, power_state), env)

    def find_pid1(self):
        """The descendant of nspawn that is PID 1 of the container's pid namespace."""
        for _ in range(1000):
            if self.unshare.poll() is not None:
                break
            found = _namespace_init(self.unshare.pid)
            if found:
                return found
            time.sleep(0.01)
        raise rig.RigError(f"the system did not start: {self.console_text()}")

    def booted(self):
        # nspawn hides the kernel log behind a FIFO bound over /proc/kmsg from
        # a file it then unlinks; a user manager cannot cover that for
        # ProtectKernelLogs= (226/NAMESPACE: /proc/kmsg: No such file or
        # directory), and nspawn has no option to leave /proc/kmsg alone.
        # Without CAP_SYSLOG, which nspawn does not give, the real one cannot
        # be opened either, as in the rig's own boot.
        self.run("umount", "/proc/kmsg")

    def stop(self):
        if self.pid1 is None and self.unshare and self.unshare.poll() is None:
            # Ended before nspawn started PID 1: nothing to power off.
            self.unshare.kill()
            self.unshare.wait(10)
        super().stop()
        # nspawn refuses to remove it from a /run that is no tmpfs.
        shutil.rmtree(os.path.join(PROPAGATE, f"{rig.PREFIX}-{self.name}"), ignore_errors=True)

    def wait_ended(self, timeout):
        """As for the rig's own boot, 128 + the signal that ended PID 1: nspawn
        exits 0 when PID 1 powered off (SIGINT) and 133 when it rebooted (SIGHUP)."""
        try:
            status = self.unshare.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        said = self.console_text()
        if status == 133:
            status = 128 + signal.SIGHUP
        elif status == 0 and "has been shut down" in said:
            status = 128 + signal.SIGINT
        self.exit_status = status
        return status


def _namespace_init(pid):
    """A descendant of pid whose pid namespace numbers it 1, or None. The
    start's short-lived processes may end while they are read: ENOENT at the
    open, ESRCH at the read."""
    pending = [pid]
    while pending:
        parent = pending.pop()
        try:
            with open(f"/proc/{parent}/task/{parent}/children") as f:
                children = [int(c) for c in f.read().split()]
        except (FileNotFoundError, ProcessLookupError):
            continue
        for child in children:
            try:
                with open(f"/proc/{child}/status") as f:
                    nspid = next((line.split()[1:] for line in f if line.startswith("NSpid:")), [])
            except (FileNotFoundError, ProcessLookupError):
                continue
            if len(nspid) > 1 and nspid[-1] == "1":
                return child
            pending.append(child)
    return None
