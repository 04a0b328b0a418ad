"""The user unit at login, as the README tells every user to run it: the
system unit stopped, the user unit enabled for every user (`systemctl
--global enable`), the desktop logged in by its display manager, and the
unit starting by itself, once: by graphical-session.target where the
desktop reaches it, by the package's autostart entry where it does not.
Then one datagram locks that session, judged as in_session.py judges it.
A text login (as SSH makes one) must leave the unit alone."""

import contextlib
import time

from checks import in_session, user_unit
from checks.user_unit import user_systemctl
from desktops import live
from machinery import session
from machinery.journal import SERVICE
from machinery.report import expect
from machinery.service import UNIT, journal

READY = ("TCP server listening", "UDP server listening")


@contextlib.contextmanager
def enabled_for_everyone(system):
    """The unit enabled as the README says, for the block's while."""
    system.run("systemctl", "--global", "enable", UNIT)
    try:
        yield
    finally:
        system.run("systemctl", "--global", "disable", UNIT, check=False)


def _users_records(system, since):
    """The user instance's records from `since` on, by msg."""
    out = {}
    for e in journal(system).entries():
        if e.identifier == SERVICE and e.time >= since and \
                e.fields.get("_UID") == str(session.UID):
            out.setdefault(e.record().get("msg"), []).append(e)
    return out


def _serving(system, since, timeout=60):
    """When the user instance had both ports bound, or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        records = _users_records(system, since)
        if all(msg in records for msg in READY):
            return max(records[msg][0].time for msg in READY)
        time.sleep(0.1)
    return None


def _login_time(system, sid, began):
    """Seconds from the display manager's start to logind's session."""
    created = int(session.properties(system, sid).get("TimestampMonotonic", "0")) / 1e6
    return created - began


def _started_by(system):
    target = user_systemctl(system, "is-active", "graphical-session.target",
                            check=False).stdout.strip()
    return ("graphical-session.target" if target == "active" else
            "the autostart entry (graphical-session.target inactive)")


def case(system, measure, desktop, doctor=None):
    """The desktop's login starts the enabled user unit once, and one
    datagram to it locks the session."""
    unit = f"zarnu-rig-login-{next(live.serial)}"
    with enabled_for_everyone(system):
        try:
            began, wall = time.monotonic(), time.time()
            sid = live.start_desktop(system, desktop, unit)
            ready = _serving(system, wall)
            expect(ready, f"the enabled user unit never served after {desktop.label}'s login: "
                   + user_systemctl(system, "status", "--no-pager", UNIT, check=False).stdout)
            by = _started_by(system)
            starts = _users_records(system, wall).get("Zarnu Companion starting", [])
            expect(len(starts) == 1, f"the user unit started {len(starts)} times")
            env = user_unit.service_environment(system)[1]
            locked = in_session.lock_inside(system, desktop, sid, doctor)
            figure = (f"login to session {_login_time(system, sid, began):.1f} s, "
                      f"login to the user unit serving {ready - wall:.1f} s, "
                      f"datagram to locked {locked['total'] * 1000:.0f} ms, "
                      f"in the service {locked['inside'] * 1000:.0f} ms")
            measure.figure(f"{system.name}: login {desktop.label}", figure)
            return (f"started by {by}, once; the service had {in_session.variables(env)}; "
                    f"{locked['said']}; {figure}")
        finally:
            live.end_desktop(system, desktop, unit)


def text_login(system):
    """An enabled user unit stays down for a text login: no graphical
    session target, no autostart."""
    unit = f"zarnu-rig-login-text-{next(live.serial)}"
    with enabled_for_everyone(system):
        try:
            wall = time.time()
            session.open_session(system, unit, session_type="tty", seat=False)
            # Once the user manager has finished starting, with no job left,
            # whatever the login starts has started.
            expect(session.run_as_user(system, "systemctl", "--user", "is-system-running",
                                       "--wait", check=False).returncode in (0, 1),
                   "the user manager never finished starting")
            state = user_systemctl(system, "is-active", UNIT, check=False).stdout.strip()
            expect(state == "inactive" and not _users_records(system, wall),
                   f"the user unit is {state} after a text login")
            return f"user unit {state}, no record of it"
        finally:
            session.end_user(system, unit)
