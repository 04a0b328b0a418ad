"""What every check asks of the packaged service on a booted System: its
unit's name and port, its followed journal, its main process and what the
kernel shows of it, a copy of its unit with another program in its place,
and a power command sent to it from the outside namespace.

Functions only; each call reads the running system afresh. Not thread-safe
beyond what System is.
"""

import os
import re
import subprocess

from machinery import rig
from machinery.journal import Journal
from machinery.report import expect

HERE = os.path.dirname(os.path.abspath(__file__))
UNIT = "zarnu-companion.service"
PORT = 20388
# The controller's side, run in the outside namespace.
PEER = os.path.join(HERE, "peer.py")


def journal(system):
    return Journal(os.path.join(system.share, "journal.json"), os.path.join(system.share, "journal"))


def main_pid(system):
    pid = system.run("systemctl", "show", "-P", "MainPID", UNIT).stdout.strip()
    expect(pid not in ("", "0"), f"{UNIT} has no main process")
    return pid


def proc_status(system, pid):
    """/proc/PID/status of a process of the system, by field."""
    with open(system.path(f"/proc/{pid}/status")) as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


def mount_table(system, pid):
    """mount point -> (root within its file system, per-mount options)."""
    out = {}
    with open(system.path(f"/proc/{pid}/mountinfo")) as f:
        for line in f:
            fields = line.split()
            out[fields[4]] = (fields[3], fields[5].split(","))
    return out


def covering(mounts, path):
    best = max((m for m in mounts if path == m or path.startswith(m.rstrip("/") + "/")), key=len)
    return best, mounts[best]


def probe_unit(system, exec_start="/usr/bin/python3 /run/zarnu-rig/probe.py"):
    """The installed unit with a probe in place of the service."""
    path = system.run("systemctl", "show", "-P", "FragmentPath", UNIT).stdout.strip()
    text = system.run("cat", path).stdout
    text = re.sub(r"(?m)^ExecStart=.*$", lambda _: "ExecStart=" + exec_start, text)
    text = re.sub(r"(?m)^Type=.*$", "Type=oneshot", text)
    text = re.sub(r"(?m)^Restart.*$", "", text)
    text = re.sub(r"(?ms)^\[Install\].*", "", text)
    return text


def _datagram(command, mac=None):
    mac = mac or rig.SYSTEM_MAC.upper().replace(":", "-")
    return '{"MacAddress":"%s","Command":%d}' % (mac, command)


def send(system, command, mac=None):
    """Sends a power command for the system's MAC (or `mac`, in the
    controller's form); returns when it left."""
    out = system.outside_run("python3", PEER, "send", rig.SYSTEM_ADDRESS, str(PORT),
                             _datagram(command, mac), check=True)
    return float(out.stdout.strip())


def send_copies(system, command, count, interval):
    """Starts sending `count` copies of one power command for the system's
    MAC, `interval` s apart; the process prints the time each left."""
    return subprocess.Popen(["ip", "netns", "exec", system.outside, "python3", PEER, "repeat",
                             rig.SYSTEM_ADDRESS, str(PORT), _datagram(command), str(count),
                             str(interval)], stdout=subprocess.PIPE, text=True,
                            stdin=subprocess.DEVNULL)


def ask_identity(system):
    """One identity query over the veth: the answer's text, or the error."""
    out = system.outside_run("python3", PEER, "query", rig.SYSTEM_ADDRESS, str(PORT))
    if out.returncode != 0:
        return None, out.stderr
    return bytes.fromhex(out.stdout.strip()).decode(errors="replace"), ""
