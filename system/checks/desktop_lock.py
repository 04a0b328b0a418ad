"""Real screen lockers locked by one datagram: each desktop's locker runs
headless as the test user inside a logind session of its own
(desktops/live.py), the service runs as root outside it, and a case passes
only when the locker itself reports locked (lockwatch.sh) and the service
said what it should have about it. Where nothing locks, the case passes
when nothing locked and the service said it is not confirmed; where the
screen saver only blanks, when it blanked, did not lock, and the service,
which cannot tell, said nothing more."""

import statistics
import time

from desktops import live
from desktops.desktop import ALL_SESSIONS
from machinery import session
from machinery.report import expect
from machinery.service import journal, send

UNCONFIRMED = "lockSession: lock requested but not confirmed"
UNAVAILABLE = "lockSession: lock requested but confirmation unavailable"
NO_SESSION_ID = "lock: screen locked via loginctl (no session id)"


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
    "confirmed" (returns ""); where it is "unavailable", the WARN that the
    service could not tell, with its reason; where "not confirmed", the
    WARN that it saw no sign (returns what it said)."""
    if confirmation == "not confirmed":
        # The WARN names the session its lock record named, if any.
        fields = _expect_warned(system, done, done.record().get("session", ""))
        expect(not _unconfirmed(system, done, 0, UNAVAILABLE),
               f"{label} locked, yet the service says \"{UNAVAILABLE}\"")
        return f"not confirmed {fields['after']} after it"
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


def _only_blanked(system, desktop, facts, done, sid):
    """The screen saver still blanks, and the service, which sees it
    listen, said what the desktop's confirmation says."""
    blank = session.run_as_user(system, "sh", "-c", desktop.blanked, check=False)
    expect(blank.returncode == 0, f"{desktop.label} neither locked nor blanked")
    told = expect_told(system, desktop.label, desktop.confirmation, done, sid)
    if told:
        facts.saw(warned=told)
    said = f"WARN {told}" if told else "nothing more"
    return {"message": done.message, "warned": f"{said}; blanked, not locked", "done": done}


def _to_nothing(system, desktop, facts, sid, sent, output):
    """Nothing locks: the service names its method, then says it is not
    confirmed; or, where the screen saver only blanks, says nothing more."""
    records, done = _records(system, desktop, sent, sid)
    facts.saw(record=done.message)
    # A blank may yet turn into a lock: LXQt's session locks up to 2.5 s
    # after xscreensaver blanked.
    wait = 3 if desktop.outcome == "nothing" else 6
    seen = live.watched(system, output, timeout=max(0, done.time + wait - time.time()))
    facts.after_nothing(sid)
    expect("locked" not in seen, f"{desktop.label} locked after all: {seen}")
    if desktop.outcome == "blanked":
        return _only_blanked(system, desktop, facts, done, sid)
    warned = f"not confirmed {_expect_warned(system, done, sid)['after']} after it"
    facts.saw(warned=warned)
    return {"message": done.message, "warned": warned, "done": done}


def lock_by_datagram(system, desktop, facts, doctor=None):
    """One round: datagram in, locker's own state out. Returns what it saw:
    the record, the warning after it, and the times. With `doctor`
    (doctor_lock.Prediction), the doctor's prediction just before the
    datagram and the record it predicted."""
    unit = f"zarnu-rig-desktop-{next(live.serial)}"
    try:
        sid = live.start_desktop(system, desktop, unit)
        facts.before(sid)
        output = f"watch-{next(live.serial)}"
        live.watch(system, desktop, output)
        if doctor:
            doctor.predict(system)
        sent = send(system, 3)
        if desktop.outcome != "locked":
            got = _to_nothing(system, desktop, facts, sid, sent, output)
            if doctor:
                doctor.told(system, got["done"])
            return got
        seen = live.watched(system, output)
        expect("locked" in seen, f"{desktop.label} did not report locked after the datagram")
        locked = float(seen["locked"])
        facts.after_locked(sid, locked)
        # The locker may report locked before the method's program has
        # ended, and so before the service writes its record.
        records, done = _records(system, desktop, sent, sid)
        facts.saw(record=done.message)
        told = expect_told(system, desktop.label, desktop.confirmation, done, sid)
        if told:
            facts.saw(warned=told)
        if doctor:
            doctor.told(system, done)
        start = next((e.time for e in records if e.record().get("msg") == "Executing lock"), sent)
        return {"total": locked - sent, "service": done.time - start, "message": done.message,
                "warned": told}
    finally:
        live.end_desktop(system, desktop, unit)


def case(system, desktop, rounds, facts, seen, doctor=None):
    """`rounds` locks by datagram (one where nothing locks); what each saw is
    appended to `seen`, for the latency table. The doctor, if given, runs
    before the first."""
    for i in range(rounds if desktop.outcome == "locked" else 1):
        got = lock_by_datagram(system, desktop, facts, doctor if i == 0 else None)
        seen.append(got)
        if desktop.outcome == "nothing":
            return f"{got['message']}, then WARN {got['warned']}; nothing locked"
        if desktop.outcome == "blanked":
            return f"{got['message']}, then {got['warned']}"
    warned = [s["warned"] for s in seen if s["warned"]]
    told = f", then WARN {warned[-1]}" if warned else ""
    total = statistics.median(s["total"] for s in seen)
    return f"{seen[-1]['message']}{told}; datagram to locked {total * 1000:.0f} ms"
