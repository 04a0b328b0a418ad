"""The service inside a desktop session: the system unit stopped, the
package's user unit started by the session's user (`systemctl --user`) in
that user's manager, and one datagram locks the desktop, which
desktops/live.py starts and watches. The unit's own checks and its power
are user_unit.py's."""

from checks import desktop_lock, user_unit
from checks.user_unit import user_systemctl
from desktops import live
from machinery.report import expect
from machinery.service import send

# What a desktop may give the user manager, and so the user unit.
VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP")


def variables(env):
    return ", ".join(v for v in VARIABLES if env.get(v)) or "none of them"


def _check_record(desktop, record, sid):
    """Some desktops lock through the service's own bus with their method."""
    fields = record.record()
    if desktop.in_session_method:
        expect(fields.get("msg") == "lock: screen locked" and
               fields.get("method") == desktop.method,
               f"locked via {fields}, want \"lock: screen locked\" method={desktop.method}")
    elif fields.get("msg") == "lock: screen locked via loginctl":
        expect(fields.get("session") == sid, f"locked via {fields}, want session {sid}")
    return fields


def _check_truth(system, desktop, done, sid):
    """The record after the lock record: nothing where the service could see
    the lock, "confirmation unavailable" where only the system bus's match
    rules, which only root may list, could show it; "not confirmed" only
    where the desktop says its locker shows no sign."""
    return desktop_lock.expect_told(system, desktop.label, desktop.in_session, done, sid) or \
        "confirmed"


def _manager_has(system):
    """What the user manager has of VARIABLES, and its graphical-session.target."""
    manager = user_unit.manager_environment(system)
    target = user_systemctl(system, "is-active", "graphical-session.target",
                            check=False).stdout.strip()
    return f"{variables(manager)}; graphical-session.target {target}"


def lock_case(system, measure, desktop, doctor=None):
    """One datagram to the user unit inside the desktop's session."""
    unit = f"zarnu-rig-desktop-in-{next(live.serial)}"
    try:
        sid = live.start_desktop(system, desktop, unit)
        label = f"{system.name}: in-session {desktop.label}: the user manager has"
        manager = measure.attempt(label, _manager_has, system)
        env, took = user_unit.start_user_unit(system)
        if manager:
            measure.figure(label, f"{manager}; the service got {variables(env)}; "
                           f"started in {took * 1000:.0f} ms")
        locked = lock_inside(system, desktop, sid, doctor)
        measure.in_session.append((system.name, desktop.label, locked["method"],
                                   f"{locked['total'] * 1000:.0f}",
                                   f"{locked['inside'] * 1000:.0f}"))
        return f"{locked['said']}; the service had {variables(env)}"
    finally:
        live.end_desktop(system, desktop, unit)


def lock_inside(system, desktop, sid, doctor=None):
    """One datagram to the user unit serving in the desktop's session `sid`,
    judged by its locker; what the service said, and the times. With
    `doctor`, the doctor's prediction as the user just before it."""
    output = f"watch-in-{next(live.serial)}"
    live.watch(system, desktop, output)
    if doctor:
        doctor.predict(system, as_user=True)
    sent = send(system, 3)
    seen = live.watched(system, output)
    expect("locked" in seen, f"{desktop.label} did not report locked after the datagram")
    records, done = desktop_lock.lock_record(system, sent)
    fields = _check_record(desktop, done, sid)
    truth = _check_truth(system, desktop, done, sid)
    if doctor:
        doctor.told(system, done)
    start = next((e.time for e in records if e.record().get("msg") == "Executing lock"), sent)
    total = float(seen["locked"]) - sent
    method = fields.get("method") or f"session {fields.get('session')}"
    return {"method": fields.get("method", "loginctl"), "total": total,
            "inside": done.time - start,
            "said": f"{fields['msg']} ({method}), then {truth}; datagram to locked "
                    f"{total * 1000:.0f} ms"}
