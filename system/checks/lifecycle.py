"""The unit's life under systemd: start returns once the service serves,
stop ends it and every child at once, and a start on a taken port fails and
is retried until the port is free."""

import os
import time

from checks.query import query
from machinery.report import expect
from machinery.service import UNIT, journal


def _ready_after_exec(system):
    """systemd's own stamps: the service's exec to its READY=1, in ms."""
    out = system.run("systemctl", "show", "-p", "ExecMainStartTimestampMonotonic",
                     "-p", "ActiveEnterTimestampMonotonic", UNIT).stdout
    stamps = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return (int(stamps["ActiveEnterTimestampMonotonic"]) -
            int(stamps["ExecMainStartTimestampMonotonic"])) / 1000


def start_to_ready(system, ctl, measure):
    """systemctl start returns once both ports are bound (Type=notify)."""
    system.run("systemctl", "stop", UNIT)
    began = time.monotonic()
    system.run("systemctl", "start", UNIT)
    took = time.monotonic() - began
    query(system, ctl)
    measure.figure(f"{system.name}: systemctl start to ready", f"{took * 1000:.0f} ms")
    ready = measure.take(f"{system.name}: exec to READY=1, by systemd's stamps",
                         lambda: f"{_ready_after_exec(system):.1f} ms")
    return f"{took * 1000:.0f} ms" + (f"; exec to READY=1 {ready}" if ready else "")


def stop_cleanly(system):
    began = time.monotonic()
    system.run("systemctl", "stop", UNIT)
    took = time.monotonic() - began
    expect(took < 1.0, f"systemctl stop took {took:.2f} s")
    cgroup = system.path("/sys/fs/cgroup/system.slice/" + UNIT)
    left = ""
    if os.path.exists(cgroup):
        with open(os.path.join(cgroup, "cgroup.procs")) as f:
            left = f.read().strip()
    expect(not left, f"processes left in the unit's cgroup: {left}")
    expect(system.run("pgrep", "-x", "zarnu-companion", check=False).returncode == 1,
           "a zarnu-companion process is still running")
    system.run("systemctl", "start", UNIT)
    return f"{took * 1000:.0f} ms"


HOLDERS = {
    "udp": "import socket,time;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);"
           "s.bind(('0.0.0.0',20388));time.sleep(120)",
    # Address reuse, as any server has: the service's closed connections
    # still hold the port in TIME_WAIT.
    "tcp": "import socket,time;s=socket.socket();"
           "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1);"
           "s.bind(('0.0.0.0',20388));s.listen();time.sleep(120)",
}


def restart_when_port_taken(system, ctl, measure, proto):
    """With the port held by another process the start fails with status 1 and
    systemd tries again every 5 s; once the port is free the service serves."""
    system.run("systemctl", "stop", UNIT)
    holder = f"zarnu-rig-holder-{proto}"
    system.run("systemd-run", "--quiet", f"--unit={holder}", "python3", "-c", HOLDERS[proto])
    try:
        return _restart_after(system, ctl, measure, proto, holder)
    finally:
        system.run("systemctl", "stop", f"{holder}.service", check=False)
        system.run("systemctl", "start", UNIT, check=False)


def _restart_after(system, ctl, measure, proto, holder):
    listing = "-lun" if proto == "udp" else "-ltn"
    deadline = time.monotonic() + 10
    while ":20388 " not in system.run("ss", "-H", listing, check=False).stdout:
        expect(time.monotonic() < deadline, f"the holder never took {proto} 20388")
        time.sleep(0.1)
    since = time.time()
    started = system.run("systemctl", "start", UNIT, check=False)
    status = system.run("systemctl", "show", "-P", "ExecMainStatus", UNIT).stdout.strip()
    expect(started.returncode != 0 and status == "1",
           f"systemctl start: {started.returncode}, main status {status}")
    j = journal(system)
    deadline = time.monotonic() + 15
    retries = []
    while len(retries) < 2 and time.monotonic() < deadline:
        retries = [e.time for e in j.entries() if e.time >= since and
                   "Scheduled restart job" in e.message and e.unit in ("", "init.scope")
                   and UNIT in e.message + e.fields.get("UNIT", "")]
        time.sleep(0.2)
    expect(len(retries) >= 2, f"fewer than two retries in 15 s: {retries}")
    gap = retries[1] - retries[0]
    expect(4.5 <= gap <= 7, f"retries {gap:.1f} s apart")
    error = [r for r in (e.record() for e in j.service_records(since))
             if r.get("msg") == f"{proto.upper()} server error"]
    expect(error and "address already in use" in error[0].get("error", ""),
           f"no {proto.upper()} server error record naming the taken address")
    freed = time.time()
    system.run("systemctl", "stop", f"{holder}.service")
    deadline = time.monotonic() + 10
    while system.run("systemctl", "is-active", UNIT, check=False).stdout.strip() != "active":
        expect(time.monotonic() < deadline, "the service did not come back within 10 s")
        time.sleep(0.1)
    query(system, ctl)
    measure.figure(f"{system.name}: back to serving after the {proto} port was freed",
                   f"{time.time() - freed:.1f} s (retry every {gap:.1f} s)")
    return f"retries {gap:.1f} s apart, serving again"
