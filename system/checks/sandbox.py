"""The system unit's sandbox on the running service: its capabilities and
flags, its mounts, what a process under the same directives is refused
(probe.py), and systemd's own rating of it."""

import os
import re
import subprocess

from machinery.report import expect
from machinery.service import UNIT, covering, main_pid, mount_table, probe_unit, proc_status

HERE = os.path.dirname(os.path.abspath(__file__))
CAPS = {"cap_setgid": 6, "cap_setuid": 7}
CAP_MASK = sum(1 << bit for bit in CAPS.values())


def capabilities(system):
    status = proc_status(system, main_pid(system))
    want = f"{CAP_MASK:016x}"
    seen = {k: status[k] for k in ("CapBnd", "CapPrm", "CapEff", "NoNewPrivs", "Seccomp")}
    expect(seen["CapBnd"] == want and seen["CapPrm"] == want and seen["CapEff"] == want,
           f"want {want} ({', '.join(CAPS)}) in CapBnd, CapPrm and CapEff; got {seen}")
    expect(seen["NoNewPrivs"] == "1" and seen["Seccomp"] == "2", f"got {seen}")
    return f"CapBnd=CapPrm={want}, NoNewPrivs 1, Seccomp filter"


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


def exposure(system, measure):
    """systemd's own rating of the running unit's sandbox."""
    out = system.run("systemd-analyze", "security", "--no-pager", UNIT).stdout
    found = re.search(r"Overall exposure level for \S+: ([0-9.]+) (\S+)", out)
    expect(found, f"no exposure level in: {out[-300:]}")
    measure.figure(f"{system.name}: systemd-analyze security", f"{found[1]} {found[2]}")
    return f"{found[1]} {found[2]}"
