"""Real screen lockers locked by one datagram: each desktop's locker runs
headless as the test user inside a logind session of its own (desktop.sh),
the service runs as root outside it, and a case passes only when the locker
itself reports locked (lockwatch.sh). Each case also gives the lock latency,
datagram to locked, beside the floor: the same method run directly by the
user, with no service in between."""

import itertools
import os
import shutil
import statistics
import time

import lightdm
import lockfacts
import session
from checks import journal, send
from journal import wait_for_text
from report import expect

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = "/run/zarnu-rig"
UNCONFIRMED = "lockSession: lock requested but not confirmed"
UNAVAILABLE = "lockSession: lock requested but confirmation unavailable"
NO_SESSION_ID = "lock: screen locked via loginctl (no session id)"
# A desktop's method when the service locks every session, naming none.
ALL_SESSIONS = "loginctl (no session id)"
# The service's lock methods in the order it tries them, with their programs.
METHODS = [("kde-qdbus6", "qdbus6"), ("kde-qdbus", "qdbus"), ("kde-dbus-send", "dbus-send"),
           ("gnome-dbus-send", "dbus-send"), ("freedesktop-dbus-send", "dbus-send"),
           ("xdg-screensaver", "xdg-screensaver")]


def prepare(system):
    for name in ("desktop.sh", "lockwatch.sh", "display-manager.js"):
        shutil.copy(os.path.join(HERE, name), system.share)
    session.add_user(system)


def start_desktop(system, desktop, unit):
    """The locker in a fresh session; returns the session id once it serves."""
    if desktop.dm == "gdm" and system.run("systemctl", "is-active", "zarnu-rig-display-manager",
                                          check=False).stdout.strip() != "active":
        system.run("systemd-run", "--quiet", "--unit=zarnu-rig-display-manager",
                   "gjs", f"{SHARED}/display-manager.js")
        # The shell asks for it once, when it starts.
        expect(session.wait_for_name(system, "org.gnome.DisplayManager", system_bus=True),
               "the display manager stand-in never came up")
    # A new user's home: nothing of an earlier desktop's configuration.
    home = f"/home/{session.USER}"
    system.run("sh", "-c", f"rm -rf {home} && cp -rT /etc/skel {home} && "
               f"chown -R {session.UID}:{session.UID} {home}")
    began = time.time()
    if desktop.dm == "lightdm":
        sid = lightdm.start(system, desktop.name)
        unit = "lightdm.service"
    else:
        sid = session.open_session(system, unit, desktop.session_type, desktop.seat,
                                   command=f"exec sh {SHARED}/desktop.sh {desktop.kind}",
                                   desktop=desktop.name)
    deadline = time.monotonic() + 60
    while not _serving(system, desktop, began):
        expect(time.monotonic() < deadline, f"{desktop.label} never came up: "
               + system.run("journalctl", "-o", "cat", "-n", "30", "-u", unit, check=False).stdout)
        time.sleep(0.3)
    return sid


def _serving(system, desktop, since):
    if desktop.started and not journal(system).wait_for(
            lambda e: e.message.startswith(desktop.started), 0, since):
        return False
    if desktop.process and session.run_as_user(
            system, "pgrep", "-u", str(session.UID), "-x", desktop.process,
            check=False).returncode != 0:
        return False
    if desktop.bus_name and not session.name_owned(system, desktop.bus_name, owner=desktop.owner):
        return False
    if not desktop.bus_name and not desktop.process and not _xscreensaver_up(system):
        return False
    return _listening(system, desktop.listens)


def _xscreensaver_up(system):
    # xscreensaver answers on its X server only, and locks on logind's Lock
    # signal through its xscreensaver-systemd helper.
    probe = session.run_as_user(system, "sh", "-c",
                                "DISPLAY=:5 xscreensaver-command -version && "
                                "pgrep -f '^xscreensaver-systemd'",
                                check=False)
    return probe.returncode == 0


def _listening(system, programs):
    """Whether each of the user's `programs` has asked for logind's Lock."""
    if not programs:
        return True
    listeners = lockfacts.lock_listeners(system)
    if listeners is None:
        # dbus-broker lists no match rules: each program runs, and has had
        # a moment to ask for the signal, as it does right after it starts.
        running = all(session.run_as_user(system, "pgrep", "-u", str(session.UID), "-x", program,
                                          check=False).returncode == 0 for program in programs)
        if running:
            time.sleep(1)
        return running
    theirs = {os.path.basename(command.split()[0])
              for _, uid, _, command, _ in listeners if uid == str(session.UID) and command}
    return all(program in theirs for program in programs)


def end_desktop(system, desktop, unit):
    """Ends the user's sessions and manager: a locked screen never unlocks
    without the password, so every round starts a fresh locker."""
    if desktop.dm == "lightdm":
        lightdm.stop(system)
    end_user(system, unit)


def end_user(system, unit):
    """Ends the user's sessions, their unit and the user's manager. A user
    still there 10 s after SIGTERM (LXQt's session at times stays "closing"
    far longer) gets SIGKILL: the next session would not become active
    beside a closing one."""
    system.run("loginctl", "terminate-user", session.USER, check=False)
    system.run("systemctl", "stop", unit, check=False)
    if not _user_gone(system, 10):
        system.run("loginctl", "kill-user", "--signal=SIGKILL", session.USER, check=False)
        _user_gone(system, 20)


def _user_gone(system, timeout):
    deadline = time.monotonic() + timeout
    while system.run("loginctl", "show-user", session.USER, check=False).returncode == 0:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


def watch(system, desktop, output, *command):
    session.start_as_user(system, f"zarnu-rig-watch-{os.path.basename(output)}", "sh",
                          f"{SHARED}/lockwatch.sh", desktop.kind, *command,
                          output=f"{SHARED}/{output}")


def watched(system, output, timeout=35):
    """The watcher's "start"/"locked" times, once it saw the locker locked."""
    text = wait_for_text(os.path.join(system.share, output), "locked", timeout)
    return dict(line.split(" ", 1) for line in text.splitlines() if " " in line)


# Numbers for the names of units and files, never used twice in a run.
_serial = itertools.count()


def lock_record(system, sent):
    """The service's entries from `sent` on, through its lock record, and
    that record."""
    records = journal(system).records_through("lock: ", sent, 20)
    done = [e for e in records if e.record().get("msg", "").startswith("lock: ")]
    expect(done, f"no lock record: {[e.message for e in records]}")
    return records, done[-1]


def _records(system, desktop, sent, sid):
    """lock_record, checked against the method the desktop needs."""
    records, done = lock_record(system, sent)
    record = done.record()
    expect(record.get("method") == desktop.method or
           (desktop.method == "loginctl" and record.get("session") == sid) or
           (desktop.method == ALL_SESSIONS and record.get("msg") == NO_SESSION_ID),
           f"locked via {record}, want {desktop.method}")
    if not desktop.method.startswith("loginctl"):
        expect(record.get("user") == session.USER, f"record names {record}")
    return records, done


def _unconfirmed(system, done, timeout, message=UNCONFIRMED):
    """The service's WARN `message` about the lock, after `done`."""
    return journal(system).wait_for_record(message, timeout, done.time)


def _expect_warned(system, done, sid, message=UNCONFIRMED):
    warn = _unconfirmed(system, done, 2, message)
    expect(warn, f"no WARN \"{message}\" with method and session followed "
           f"\"{done.record().get('msg')}\"")
    fields = warn.record()
    # After `loginctl lock-sessions` no session is named.
    if done.record().get("msg") == NO_SESSION_ID:
        sid = ""
    expect(fields.get("session", "") == sid and fields.get("method"),
           f"the WARN names {fields}, want method and session {sid!r}")
    # The check's bound, as the journal received the two records.
    fields["after"] = f"{(warn.time - done.time) * 1000:.0f} ms"
    return fields


def expect_told(system, label, confirmation, done, sid):
    """The record after a lock that locked: nothing where `confirmation` is
    "confirmed" (returns ""), or, where it is "unavailable", the WARN that
    the service could not tell, with its reason (returns what it said)."""
    if confirmation == "unavailable":
        fields = _expect_warned(system, done, sid, UNAVAILABLE)
        expect(fields.get("reason"), f"the WARN gives no reason: {fields}")
        expect(not _unconfirmed(system, done, 0, UNCONFIRMED),
               f"{label} locked, yet the service says \"{UNCONFIRMED}\"")
        return f"confirmation unavailable {fields['after']} after it: {fields['reason']}"
    # The service waits at most a second for a confirmation.
    for message in (UNCONFIRMED, UNAVAILABLE):
        warned = _unconfirmed(system, done, 1.5 if message == UNCONFIRMED else 0, message)
        expect(not warned, f"{label} locked, yet the service says \"{message}\": "
               f"{warned and warned.message}")
    return ""


def lock_by_datagram(system, desktop, facts):
    """One round: datagram in, locker's own state out. Returns the times."""
    unit = f"zarnu-rig-desktop-{next(_serial)}"
    try:
        sid = start_desktop(system, desktop, unit)
        facts.update(lockfacts.before(system, sid))
        output = f"watch-{next(_serial)}"
        watch(system, desktop, output)
        sent = send(system, 3)
        if desktop.outcome == "nothing":
            records, done = _records(system, desktop, sent, sid)
            facts["record"] = done.message
            seen = watched(system, output, timeout=max(0, done.time + 3 - time.time()))
            facts["after"] = lockfacts.savers(system)[0]
            facts["hint after"] = lockfacts.locked_hint(system, sid)
            facts["state after"] = session.properties(system, sid).get("State", "")
            expect("locked" not in seen, f"{desktop.label} locked after all: {seen}")
            facts["warned"] = f"not confirmed {_expect_warned(system, done, sid)['after']} after it"
            return {"message": done.message}
        seen = watched(system, output)
        expect("locked" in seen, f"{desktop.label} did not report locked after the datagram")
        locked = float(seen["locked"])
        facts["after"] = lockfacts.savers(system)[0]
        facts["after at"] = time.time() - locked
        facts["hint delay"] = lockfacts.wait_locked_hint(system, sid, locked)
        facts["state after"] = session.properties(system, sid).get("State", "")
        # The locker may report locked before the method's program has
        # ended, and so before the service writes its record.
        records, done = _records(system, desktop, sent, sid)
        facts["record"] = done.message
        told = expect_told(system, desktop.label, desktop.confirmation, done, sid)
        if told:
            facts["warned"] = told
        start = next((e.time for e in records if e.record().get("msg") == "Executing lock"), sent)
        return {"total": locked - sent, "service": done.time - start, "message": done.message}
    finally:
        end_desktop(system, desktop, unit)


def lock_directly(system, desktop):
    """The floor: the winning method run in the session by its user."""
    unit = f"zarnu-rig-floor-{next(_serial)}"
    try:
        sid = start_desktop(system, desktop, unit)
        output = f"floor-{next(_serial)}"
        if desktop.method.startswith("loginctl"):
            watch(system, desktop, output)
            time.sleep(0.3)
            began = time.time()
            # lock-session names the session; lock-sessions locks them all.
            system.run(*desktop.floor, *([sid] if desktop.floor[-1] == "lock-session" else []))
            seen = watched(system, output)
            seen.setdefault("start", str(began))
        else:
            watch(system, desktop, output, *desktop.floor)
            seen = watched(system, output)
        expect("locked" in seen, f"{desktop.label} did not lock by its own method")
        return float(seen["locked"]) - float(seen["start"])
    finally:
        end_desktop(system, desktop, unit)


def tried_before(system, method):
    """The methods that ran and failed before `method` locked; a method
    whose program is not installed fails without starting anything."""
    out = []
    for name, program in METHODS:
        if name == method:
            break
        present = system.run("sh", "-c", f"command -v {program}", check=False).returncode == 0
        out.append(name if present else f"{name} (absent)")
    return ", ".join(out) or "none"


def case(system, report, desktop, rounds):
    totals, services, floors = [], [], []
    last = ""
    facts = {}
    report.facts.append((system.name, desktop, facts))
    for _ in range(rounds if desktop.outcome != "nothing" else 1):
        got = lock_by_datagram(system, desktop, facts)
        last = got["message"]
        if desktop.outcome == "nothing":
            return f"{last}, then WARN {facts['warned']}; nothing locked"
        totals.append(got["total"])
        services.append(got["service"])
        floors.append(lock_directly(system, desktop))
    ms = lambda values: f"{statistics.median(values) * 1000:.0f}"  # noqa: E731
    report.latency.append((system.name, desktop.label, desktop.method, ms(totals), ms(services),
                           ms(floors), len(totals), tried_before(system, desktop.method)))
    told = f", then WARN {facts['warned']}" if facts.get("warned") else ""
    return f"{last}{told}; datagram to locked {ms(totals)} ms, floor {ms(floors)} ms"


