"""The packaged service on a booted system: each check takes a System with the
package installed and raises CheckFailed, naming what it saw, when the
service, its unit or the package does not hold what they claim."""

import os
import re
import subprocess
import time

import rig
from journal import Journal
from report import expect

HERE = os.path.dirname(os.path.abspath(__file__))
UNIT = "zarnu-companion.service"
PORT = 20388
CAPS = {"cap_setgid": 6, "cap_setuid": 7}
CAP_MASK = sum(1 << bit for bit in CAPS.values())


def journal(system):
    return Journal(os.path.join(system.share, "journal.json"), os.path.join(system.share, "journal"))


def main_pid(system):
    pid = system.run("systemctl", "show", "-P", "MainPID", UNIT).stdout.strip()
    expect(pid not in ("", "0"), f"{UNIT} has no main process")
    return pid


def install_package(system, deb):
    inside = "/run/zarnu-rig/" + os.path.basename(deb)
    subprocess.run(["cp", deb, os.path.join(system.share, os.path.basename(deb))], check=True)
    out = system.run("apt-get", "install", "-y", inside, timeout=300,
                     check=False)
    expect(out.returncode == 0, f"apt-get install failed: {out.stdout[-1500:]}{out.stderr[-1500:]}")


def enabled_and_active(system):
    enabled = system.run("systemctl", "is-enabled", UNIT, check=False).stdout.strip()
    active = system.run("systemctl", "is-active", UNIT, check=False).stdout.strip()
    expect((enabled, active) == ("enabled", "active"), f"is-enabled {enabled}, is-active {active}")


def start_records_first(system):
    j = journal(system)
    deadline = time.monotonic() + 10
    while True:
        messages = [e.record().get("msg") for e in j.service_records()][:3]
        if len(messages) == 3 or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    expect(messages[:1] == ["Zarnu Companion starting"] and
           sorted(messages[1:]) == ["TCP server listening", "UDP server listening"],
           f"first records: {messages}")


def proc_status(system, pid):
    """/proc/PID/status of a process of the system, by field."""
    with open(system.path(f"/proc/{pid}/status")) as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


def capabilities(system):
    status = proc_status(system, main_pid(system))
    want = f"{CAP_MASK:016x}"
    seen = {k: status[k] for k in ("CapBnd", "CapPrm", "CapEff", "NoNewPrivs", "Seccomp")}
    expect(seen["CapBnd"] == want and seen["CapPrm"] == want and seen["CapEff"] == want,
           f"want {want} ({', '.join(CAPS)}) in CapBnd, CapPrm and CapEff; got {seen}")
    expect(seen["NoNewPrivs"] == "1" and seen["Seccomp"] == "2", f"got {seen}")
    return f"CapBnd=CapPrm={want}, NoNewPrivs 1, Seccomp filter"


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


def mounts(system):
    pid = main_pid(system)
    seen = mount_table(system, pid)
    for path in ("/usr", "/etc", "/home", "/proc/sys", "/sys/fs/cgroup"):
        point, (_, options) = covering(seen, path)
        expect("ro" in options, f"{path} is writable in the service (mount {point}: {options})")
    point, (fs_root, options) = covering(seen, "/tmp")
    expect(point == "/tmp" and "systemd-private" in fs_root and "rw" in options,
           f"/tmp is not private: mount {point} from {fs_root}")
    return "/usr, /etc, /home, /proc/sys, /sys/fs/cgroup read-only; /tmp private"


def probe_unit(system, exec_start="/usr/bin/python3 /run/zarnu-rig/probe.py"):
    """The installed unit with a probe in place of the service."""
    path = system.run("systemctl", "show", "-P", "FragmentPath", UNIT).stdout.strip()
    text = system.run("cat", path).stdout
    text = re.sub(r"(?m)^ExecStart=.*$", lambda _: "ExecStart=" + exec_start, text)
    text = re.sub(r"(?m)^Type=.*$", "Type=oneshot", text)
    text = re.sub(r"(?m)^Restart.*$", "", text)
    text = re.sub(r"(?ms)^\[Install\].*", "", text)
    return text


def sandbox(system):
    """What the unit's directives forbid, seen from a process under them."""
    subprocess.run(["cp", os.path.join(HERE, "probe.py"), system.share], check=True)
    with open(system.path("/run/systemd/system/zarnu-rig-probe.service"), "w") as f:
        f.write(probe_unit(system))
    system.run("systemctl", "daemon-reload")
    system.run("systemctl", "start", "zarnu-rig-probe.service")
    out = system.run("journalctl", "-o", "cat", "-u", "zarnu-rig-probe.service",
                     "_COMM=python3").stdout
    seen = {}
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) >= 2 and parts[1] in ("allowed", "refused"):
            seen[parts[0]] = parts[1] + (" " + parts[2] if len(parts) > 2 else "")
    bpf = "+BPF_FRAMEWORK" in system.run("systemctl", "--version").stdout
    want = {
        "af_inet": "allowed", "af_netlink": "allowed", "af_unix": "allowed",
        "af_inet6": "refused EAFNOSUPPORT", "af_packet": "refused EAFNOSUPPORT",
        # The service holds 20388: the kernel answers, not a bind filter.
        "bind_udp_20388": "refused EADDRINUSE",
        "bind_udp_20389": "refused EPERM" if bpf else "allowed",
        "bind_tcp_20389": "refused EPERM" if bpf else "allowed",
        "write_usr": "refused EROFS", "write_etc": "refused EROFS", "write_home": "refused EROFS",
        "write_tmp": "allowed", "write_proc_sys": "refused EROFS",
        "unshare_net": "refused EPERM", "personality": "refused EPERM",
        # EPERM from the seccomp filter, EACCES where the kernel's PR_SET_MDWE does it.
        "mmap_wx": ("refused EPERM", "refused EACCES"), "mount": "refused EPERM", "setuid_1500": "allowed",
    }
    wrong = {k: (seen.get(k), v) for k, v in want.items()
             if seen.get(k) not in (v if isinstance(v, tuple) else (v,))}
    expect(not wrong, "seen vs wanted: " + "; ".join(f"{k}: {a} != {b}" for k, (a, b) in wrong.items()))
    devices = set(seen.get("dev_listing", "").split()[1:])
    expect(devices and devices <= {"char", "core", "fd", "full", "log", "mqueue", "null", "ptmx", "pts",
                                   "random", "shm", "stderr", "stdin", "stdout", "tty", "urandom",
                                   "zero", "hugepages"},
           f"/dev holds more than pseudo devices: {sorted(devices)}")
    system.run("rm", "-f", "/run/systemd/system/zarnu-rig-probe.service")
    system.run("systemctl", "daemon-reload")
    return ("socket binds outside 20388 refused (BPF framework)" if bpf else
            "SocketBindAllow/Deny not applied: this systemd lacks the BPF framework")


def query(system, ctl):
    """The identity over the veth: byte for byte, and as zarnu-ctl shows and
    finds it."""
    hostname = system.run("hostname").stdout.strip()
    want = ('{"DeviceName":"%s","MacAddress":"%s","IpAddress":"%s","SubnetMask":"255.255.255.0"}'
            % (hostname, rig.SYSTEM_MAC.upper(), rig.SYSTEM_ADDRESS))
    out = system.outside_run("python3", os.path.join(HERE, "peer.py"), "query",
                             rig.SYSTEM_ADDRESS, str(PORT))
    got = bytes.fromhex(out.stdout.strip()).decode(errors="replace") if out.returncode == 0 else out.stderr
    expect(got == want, f"got {got!r}, want {want!r}")
    shown = system.outside_run(ctl, "query", rig.SYSTEM_ADDRESS)
    for field in (hostname, rig.SYSTEM_MAC.upper(), rig.SYSTEM_ADDRESS, "255.255.255.0"):
        expect(field in shown.stdout, f"zarnu-ctl query shows no {field}: {shown.stdout}{shown.stderr}")
    # The link's /24 holds only the outside namespace and the system.
    found = system.outside_run(ctl, "scan", f"{rig.OUTSIDE_ADDRESS}/{rig.PREFIX_LENGTH}",
                               "--timeout", "300").stdout.splitlines()
    expect(len(found) == 2 and found[1].split() == [rig.SYSTEM_ADDRESS, rig.SYSTEM_MAC.upper(),
                                                     hostname, "255.255.255.0"],
           f"zarnu-ctl scan found: {found}")
    return want


def send(system, command, mac=None):
    """Sends a power command for the system's MAC (or `mac`, in the
    controller's form); returns when it left."""
    mac = mac or rig.SYSTEM_MAC.upper().replace(":", "-")
    body = '{"MacAddress":"%s","Command":%d}' % (mac, command)
    out = system.outside_run("python3", os.path.join(HERE, "peer.py"), "send",
                             rig.SYSTEM_ADDRESS, str(PORT), body, check=True)
    return float(out.stdout.strip())


def exposure(system, report):
    """systemd's own rating of the running unit's sandbox."""
    out = system.run("systemd-analyze", "security", "--no-pager", UNIT).stdout
    found = re.search(r"Overall exposure level for \S+: ([0-9.]+) (\S+)", out)
    expect(found, f"no exposure level in: {out[-300:]}")
    report.figure(f"{system.name}: systemd-analyze security", f"{found[1]} {found[2]}")
    return f"{found[1]} {found[2]}"
