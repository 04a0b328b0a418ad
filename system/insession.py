"""The service inside a desktop session: the system unit stopped, the
package's user unit started by the session's user (`systemctl --user`) in
that user's manager, and one datagram locks the desktop, which lockcase.py
starts and watches. The unit's own checks and its power are userunit.py's."""

import itertools

import lockcase
import session
import userunit
from checks import UNIT, send
from report import expect
from userunit import user_systemctl

# What a desktop may give the user manager, and so the user unit.
VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP")
_serial = itertools.count()


def _variables(env):
    return ", ".join(v for v in VARIABLES if env.get(v)) or "none of them"


def _check_record(desktop, record, sid):
    """KDE and GNOME lock through the service's own bus with their method."""
    fields = record.record()
    if desktop.kind in ("kde5", "kde6", "gnome"):
        expect(fields.get("msg") == "lock: screen locked" and
               fields.get("method") == desktop.method,
               f"locked via {fields}, want \"lock: screen locked\" method={desktop.method}")
    elif fields.get("msg") == "lock: screen locked via loginctl":
        expect(fields.get("session") == sid, f"locked via {fields}, want session {sid}")
    return fields


def _check_truth(system, desktop, done, sid):
    """The record after the lock record: nothing where the service could see
    the lock, "confirmation unavailable" where only the system bus's match
    rules, which only root may list, could show it; never "not confirmed"."""
    return lockcase.expect_told(system, desktop.label, desktop.in_session, done, sid) or \
        "confirmed"


def lock_case(system, report, desktop):
    """One datagram to the user unit inside the desktop's session."""
    unit = f"zarnu-rig-desktop-in-{next(_serial)}"
    try:
        sid = lockcase.start_desktop(system, desktop, unit)
        manager = userunit.manager_environment(system)
        target = user_systemctl(system, "is-active", "graphical-session.target",
                                check=False).stdout.strip()
        env, took = userunit.start_user_unit(system)
        report.figure(f"{system.name}: in-session {desktop.label}: the user manager has",
                      f"{_variables(manager)}; graphical-session.target {target}; "
                      f"the service got {_variables(env)}; started in {took * 1000:.0f} ms")
        output = f"watch-in-{next(_serial)}"
        lockcase.watch(system, desktop, output)
        sent = send(system, 3)
        seen = lockcase.watched(system, output)
        expect("locked" in seen, f"{desktop.label} did not report locked after the datagram")
        records, done = lockcase.lock_record(system, sent)
        fields = _check_record(desktop, done, sid)
        truth = _check_truth(system, desktop, done, sid)
        start = next((e.time for e in records if e.record().get("msg") == "Executing lock"), sent)
        total, inside = float(seen["locked"]) - sent, done.time - start
        report.in_session.append((system.name, desktop.label, fields.get("method", "loginctl"),
                                  f"{total * 1000:.0f}", f"{inside * 1000:.0f}"))
        method = fields.get("method") or f"session {fields.get('session')}"
        return (f"{fields['msg']} ({method}), then {truth}; datagram to locked "
                f"{total * 1000:.0f} ms; the service had {_variables(env)}")
    finally:
        lockcase.end_desktop(system, desktop, unit)


def run(report, system, label, desktops, power):
    """The in-session checks on one booted system: `desktops` locked, and
    with `power` the unit itself, the sleep and its refusal."""
    c = report.check
    if power:
        session.add_user(system)
        c(f"{label}: in-session: the package's user unit is enabled for nobody",
          userunit.enabled_for_nobody, system)
        c(f"{label}: in-session: beside the system unit the user unit exits 1 on the taken port",
          userunit.beside_system_unit, system, report)
    system.run("systemctl", "stop", UNIT)
    try:
        for desktop in desktops:
            c(f"{label}: in-session {desktop.label}: one datagram locks it", lock_case, system,
              report, desktop)
        if power:
            c(f"{label}: in-session: the user unit's sandbox holds", userunit.sandbox, system,
              report)
            c(f"{label}: in-session sleep: a datagram suspends through logind", userunit.sleep,
              system, report)
            c(f"{label}: in-session sleep: another user's inhibitor refuses it, nothing sleeps",
              userunit.sleep_refused, system, report)
    finally:
        system.run("systemctl", "start", UNIT, check=False)
