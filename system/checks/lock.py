"""A lock datagram on a plain system, the service as root outside the
session: a screen saver stand-in on the session user's bus takes it through
a method of the service's table; without one, logind is asked, and the
service says that nothing confirmed it."""

import os
import time

from machinery import session
from machinery.journal import wait_for_text
from machinery.report import expect
from machinery.service import journal, send

STANDIN = "org.gnome.ScreenSaver"
# The service's method for the stand-in's name.
STANDIN_METHOD = "gnome-dbus-send"
BUS_LOG = "/run/zarnu-rig/session-bus.log"
SYSTEM_BUS_LOG = "/run/zarnu-rig/system-bus.log"
NOT_CONFIRMED = "lockSession: lock requested but not confirmed"


def _lock_records(system, since, timeout=10):
    """The service's records from `since` on, through its lock record."""
    return [e.record() for e in journal(system).records_through("lock: ", since, timeout)]


def _record_time(system, msg, since):
    entry = journal(system).wait_for_record(msg, 5, since)
    return entry.time if entry else float("nan")


def lock_direct(system, measure, methods):
    """A lock from the unit's sandbox reaches a screen saver on the session
    user's own bus, through a table method, not through loginctl."""
    expect(methods.proves(STANDIN_METHOD),
           f"the service's table says {STANDIN_METHOD} proves no lock; the stand-in only answers")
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
           last.get("method") == STANDIN_METHOD and last.get("user") == session.USER,
           f"records: {records}")
    with open(os.path.join(system.share, "session-bus.log")) as f:
        calls = f.read()
    expect("member=Lock" in calls, f"the stand-in saw no Lock call: {calls[-800:]}")
    # The method's answer is the confirmation: no warning follows.
    expect(not journal(system).wait_for_record(NOT_CONFIRMED, 1.5, sent),
           f"a lock the screen saver answered was called unconfirmed: {_lock_records(system, sent, 0)}")
    measure.take(f"{system.name}: lock via {STANDIN_METHOD}, datagram to record", lambda: (
        f"{(_record_time(system, 'lock: screen locked via direct dbus', sent) - sent) * 1000:.0f} ms"))
    return f"session {sid}, method {STANDIN_METHOD}, user {session.USER}"


def lock_loginctl(system, measure):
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
    measure.take(f"{system.name}: lock via loginctl, datagram to record", lambda: (
        f"{(_record_time(system, 'lock: screen locked via loginctl', sent) - sent) * 1000:.0f} ms"))
    system.run("systemctl", "stop", "zarnu-rig-system-monitor.service", "zarnu-rig-monitor.service",
               check=False)
    return f"session {last.get('session')}, Lock signal seen, unconfirmed lock warned"
