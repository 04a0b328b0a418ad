"""What the service does on a real system: lock a session, come back after a
taken port, stop cleanly, and hand sleep, reboot and poweroff to logind.
Each function is a check (see checks.py); times go to the report's figures."""

import os
import signal
import time

import checks
import session
from checks import UNIT, journal, send
from journal import SERVICE, wait_for_text
from report import expect

STANDIN = "org.gnome.ScreenSaver"
BUS_LOG = "/run/zarnu-rig/session-bus.log"
SYSTEM_BUS_LOG = "/run/zarnu-rig/system-bus.log"
NOT_CONFIRMED = "lockSession: lock requested but not confirmed"


def _lock_records(system, since, timeout=10):
    """The service's records from `since` on, through its lock record."""
    return [e.record() for e in journal(system).records_through("lock: ", since, timeout)]


def lock_direct(system, report):
    """A lock from the unit's sandbox reaches a screen saver on the session
    user's own bus, through a table method, not through loginctl."""
    session.add_user(system)
    sid = session.open_session(system, "zarnu-rig-session")
    session.start_as_user(system, "zarnu-rig-monitor", "dbus-monitor", "--session",
                          f"interface='{STANDIN}'", output=BUS_LOG)
    session.start_as_user(system, "zarnu-rig-standin", "dbus-test-tool", "echo", "--session",
                          f"--name={STANDIN}")
    expect(session.wait_for_name(system, STANDIN), f"the stand-in never owned {STANDIN}")
    time.sleep(0.5)  # the monitor is up well before
    sent = send(system, 3)
    records = _lock_records(system, sent)
    last = records[-1] if records else {}
    expect(last.get("msg") == "lock: screen locked via direct dbus" and
           last.get("method") == "gnome-dbus-send" and last.get("user") == session.USER,
           f"records: {records}")
    with open(os.path.join(system.share, "session-bus.log")) as f:
        calls = f.read()
    expect("member=Lock" in calls, f"the stand-in saw no Lock call: {calls[-800:]}")
    # The method's answer is the confirmation: no warning follows.
    expect(not journal(system).wait_for_record(NOT_CONFIRMED, 1.5, sent),
           f"a lock the screen saver answered was called unconfirmed: {_lock_records(system, sent, 0)}")
    took = journal_time(system, "lock: screen locked via direct dbus", sent) - sent
    report.figure(f"{system.name}: lock via gnome-dbus-send, datagram to record",
                  f"{took * 1000:.0f} ms")
    return f"session {sid}, method gnome-dbus-send, user {session.USER}"


def journal_time(system, msg, since):
    entry = journal(system).wait_for_record(msg, 5, since)
    return entry.time if entry else float("nan")


def lock_loginctl(system, report):
    """Without any screen saver, logind itself is asked to lock the session."""
    system.run("systemctl", "stop", "zarnu-rig-standin.service", check=False)
    if not session.sessions(system):
        session.add_user(system)
        session.open_session(system, "zarnu-rig-session")
    sids = session.sessions(system)
    system.run("systemd-run", "--quiet", "--unit=zarnu-rig-system-monitor", "-p",
               f"StandardOutput=file:{SYSTEM_BUS_LOG}", "dbus-monitor", "--system",
               "type='signal',interface='org.freedesktop.login1.Session',member='Lock'")
    time.sleep(0.5)
    sent = send(system, 3)
    records = _lock_records(system, sent, timeout=20)
    last = records[-1] if records else {}
    expect(last.get("msg") == "lock: screen locked via loginctl" and last.get("session") in sids,
           f"records: {records}")
    signals = wait_for_text(os.path.join(system.share, "system-bus.log"), "member=Lock", 5)
    expect("member=Lock" in signals, f"logind emitted no Lock signal: {signals[-500:]}")
    # Nothing in this session waits for the signal (the monitor only
    # watches), so nothing took the lock, and the service must say so.
    warned = journal(system).wait_for_record(NOT_CONFIRMED, 3, sent)
    expect(warned and warned.record().get("method") == "loginctl" and
           warned.record().get("session") == last.get("session"),
           f"no warning that the lock is unconfirmed: {_lock_records(system, sent, 0)}")
    took = journal_time(system, "lock: screen locked via loginctl", sent) - sent
    report.figure(f"{system.name}: lock via loginctl, datagram to record", f"{took * 1000:.0f} ms")
    system.run("systemctl", "stop", "zarnu-rig-system-monitor.service", "zarnu-rig-monitor.service",
               check=False)
    return f"session {last.get('session')}, Lock signal seen, unconfirmed lock warned"


HOLDERS = {
    "udp": "import socket,time;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);"
           "s.bind(('0.0.0.0',20388));time.sleep(120)",
    # Address reuse, as any server has: the service's closed connections
    # still hold the port in TIME_WAIT.
    "tcp": "import socket,time;s=socket.socket();"
           "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1);"
           "s.bind(('0.0.0.0',20388));s.listen();time.sleep(120)",
}


def restart_when_port_taken(system, report, proto):
    """With the port held by another process the start fails with status 1 and
    systemd tries again every 5 s; once the port is free the service serves."""
    system.run("systemctl", "stop", UNIT)
    holder = f"zarnu-rig-holder-{proto}"
    system.run("systemd-run", "--quiet", f"--unit={holder}", "python3", "-c", HOLDERS[proto])
    try:
        return _restart_after(system, report, proto, holder)
    finally:
        system.run("systemctl", "stop", f"{holder}.service", check=False)
        system.run("systemctl", "start", UNIT, check=False)


def _restart_after(system, report, proto, holder):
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
    checks.query(system, report.ctl)
    report.figure(f"{system.name}: back to serving after the {proto} port was freed",
                  f"{time.time() - freed:.1f} s (retry every {gap:.1f} s)")
    return f"retries {gap:.1f} s apart, serving again"


def start_to_ready(system, report):
    """systemctl start returns once both ports are bound (Type=notify)."""
    system.run("systemctl", "stop", UNIT)
    began = time.monotonic()
    system.run("systemctl", "start", UNIT)
    took = time.monotonic() - began
    checks.query(system, report.ctl)
    # systemd's own stamps: the service's exec to its READY=1.
    out = system.run("systemctl", "show", "-p", "ExecMainStartTimestampMonotonic",
                     "-p", "ActiveEnterTimestampMonotonic", UNIT).stdout
    stamps = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    ready = (int(stamps["ActiveEnterTimestampMonotonic"]) -
             int(stamps["ExecMainStartTimestampMonotonic"])) / 1000
    report.figure(f"{system.name}: systemctl start to ready", f"{took * 1000:.0f} ms")
    report.figure(f"{system.name}: exec to READY=1, by systemd's stamps", f"{ready:.1f} ms")
    return f"{took * 1000:.0f} ms; exec to READY=1 {ready:.1f} ms"


def stop_cleanly(system, report):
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


def sleep(system, report):
    sent = send(system, 2)
    record = journal(system).wait_for_record("Executing sleep", 10, sent)
    expect(record, "no 'Executing sleep' record")
    logind = journal(system).wait_for(lambda e: "The system will suspend now!" in e.message, 10, sent)
    expect(logind, "logind never said it will suspend")
    requests = wait_for_text(os.path.join(system.share, "sleep-requests"), "suspend", 10)
    expect("suspend" in requests, "systemd-suspend.service never ran")
    report.figure(f"{system.name}: sleep, datagram to logind suspending",
                  f"{(logind.time - sent) * 1000:.0f} ms")
    return "suspend recorded"


def in_own_pid_namespace(system):
    """The guard behind every power test: reboot(2) from a non-initial pid
    namespace ends only that namespace's PID 1, never the machine."""
    expect(os.readlink(f"/proc/{system.pid1}/ns/pid") != os.readlink("/proc/self/ns/pid"),
           "the system's PID 1 shares the rig's pid namespace")
    return "reboot(2) inside ends only the system"


def power(system, report, command, verb, signum):
    """A reboot or poweroff datagram ends the system as systemd does: PID 1
    calls reboot(2), which in a pid namespace ends it by `signum`."""
    in_own_pid_namespace(system)
    sent = send(system, command)
    status = system.wait_ended(60)
    j = journal(system)
    wanted = f"Executing {verb}"
    record = next((e for e in j.entries() + j.kept_entries() if e.time >= sent and
                   e.identifier == SERVICE and e.record().get("msg") == wanted), None)
    expect(record, f"no '{wanted}' record in the system's journal")
    expect(status in (-signum, 128 + signum),
           f"the system ended with {status}, want the end by {signal.Signals(signum).name}")
    report.figure(f"{system.name}: {verb}, datagram to record", f"{(record.time - sent) * 1000:.0f} ms")
    return f"ended as by {signal.Signals(signum).name}"
