"""Power on a real kernel: a guest booted by QEMU (machinery/vm.py) sleeps
for real and is woken through QMP, reboots and powers off, with the
controller's side in the rig's outside namespace. Checks decide; the figures
go through measure.

Each check takes the guest as the one before it left it: running, the
service answering, unless it says otherwise.
"""

import time

from machinery.journal import SERVICE
from machinery.report import expect
from machinery.service import ask_identity, journal, send, send_copies

SLEEP, REBOOT, SHUTDOWN = 2, 1, 0
SET_ASIDE = "UDP message: power command received before the last resume"
# How long a woken guest is watched for a sleep nobody asked for.
WATCH = 15
# How long the rig lets a guest sleep before it wakes it: longer than any
# wait in the queues once it is awake.
ASLEEP = 3


def entries(guest, start, end=None):
    """The guest's journal entries between two marks."""
    return journal(guest).entries()[start:end]


def _messages(guest, start, end=None):
    """The service's record messages between two journal marks, in order."""
    return [e.record().get("msg") for e in entries(guest, start, end) if e.identifier == SERVICE]


def wait_entry(guest, start, predicate, timeout):
    """The first journal entry after the mark `start` that satisfies
    predicate, or None after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        found = next((e for e in entries(guest, start) if predicate(e)), None)
        if found or time.monotonic() > deadline:
            return found
        time.sleep(0.1)


def sleep_ended(entry):
    return "systemd-suspend.service" in entry.message and (
        "Finished" in entry.message or "Deactivated" in entry.message)


def mark(guest):
    return len(journal(guest).entries())


def awake(guest):
    """A guest a failed check left asleep is woken, so the next check starts
    as the others do."""
    if guest.qmp.status() == "suspended":
        wake(guest)


def boots(guest, measure):
    guest.start()
    took = guest.wait_answering(180)
    expect(took is not None, f"the service never answered: {guest.console_text()}")
    measure.figure(f"{guest.name}: QEMU start to the service answering", f"{took:.1f} s")
    return f"answering after {took:.1f} s"


def suspend(guest, measure=None, sent=None):
    """A sleep datagram (or the one sent at `sent`) to QMP's SUSPEND; the
    guest suspended. Returns the seconds it took."""
    events = guest.qmp.mark()
    if sent is None:
        sent = send(guest, SLEEP)
    event = guest.qmp.wait_event("SUSPEND", events, 30)
    expect(event, f"no SUSPEND event within 30 s of the datagram; QEMU says {guest.qmp.status()}")
    expect(guest.qmp.status() == "suspended", f"QEMU says {guest.qmp.status()}")
    if measure:
        measure.figure(f"{guest.name}: sleep datagram to suspended (QMP)",
                       f"{(event.time - sent) * 1000:.0f} ms")
    return event.time - sent


def sleeps(guest, measure):
    took = suspend(guest, measure)
    return f"suspended {took * 1000:.0f} ms after the datagram"


def wake(guest, measure=None):
    """QMP's system_wakeup; returns the seconds from it to the service
    answering again."""
    events = guest.qmp.mark()
    before = mark(guest)
    guest.wake_logic.wakeup()
    expect(guest.qmp.wait_event("WAKEUP", events, 30), "no WAKEUP event")
    took = guest.wait_answering(60)
    expect(took is not None, "the service did not answer within 60 s of the wake")
    # logind takes the next request once the sleep it carried out has ended.
    expect(wait_entry(guest, before, sleep_ended, 30),
           "systemd-suspend.service never finished after the wake")
    if measure:
        measure.figure(f"{guest.name}: resume to the service answering", f"{took * 1000:.0f} ms")
    return took


def wakes_and_serves(guest, measure, before):
    """Woken, the service answers, carries out the next datagram, and its
    records of both sides of the sleep are in the journal (those of the
    sleep a datagram asked for may reach it only after the next wake)."""
    after = mark(guest)
    took = wake(guest, measure)
    expect(ask_identity(guest)[0], "no identity answer after the wake")
    suspend(guest)
    wake(guest)
    first = _messages(guest, before, after)
    expect("UDP message received" in first and "Executing sleep" in first,
           f"records before the sleep: {first}")
    expect(wait_entry(guest, after, lambda e: e.identifier == SERVICE and
                       e.record().get("msg") == "Executing sleep", 10),
           f"records after the wake: {_messages(guest, after)}")
    second = _messages(guest, after)
    expect("TCP message: device meta data request" in second, f"records after the wake: {second}")
    resumed = [e for e in entries(guest, after) if "System returned from sleep" in e.message]
    expect(resumed, "no 'System returned from sleep' record in the journal")
    return f"answering {took * 1000:.0f} ms after the wake, slept again on the next datagram"


def _after(guest, mark_, event):
    if event is None:
        return ""
    return f"{event.time - guest.qmp.events[mark_ - 1].time:.1f} s"


def copies_never_undo_a_wake(guest, measure, rounds):
    """Copies of one sleep datagram, three 100 ms apart and one every 20 ms
    for a second: each round suspends once, and the woken guest stays awake."""
    awake(guest)
    set_aside = []
    for count, interval in [(3, 0.1)] * rounds + [(50, 0.02)] * rounds:
        before = mark(guest)
        events = guest.qmp.mark()
        sender = send_copies(guest, SLEEP, count, interval)
        sent = float(sender.stdout.readline())
        suspend(guest, sent=sent)
        sender.wait(10)
        time.sleep(ASLEEP)
        wake(guest)
        woke = guest.qmp.mark()
        again = guest.qmp.wait_event("SUSPEND", woke, WATCH)
        expect(again is None, f"{count} copies {interval * 1000:.0f} ms apart: the guest went "
               f"back to sleep {_after(guest, woke, again)} after the wake")
        expect(len([e for e in guest.qmp.events[events:] if e.name == "SUSPEND"]) == 1,
               "more than one suspend in the round")
        set_aside.append(_messages(guest, before).count(SET_ASIDE))
    measure.figure(f"{guest.name}: copies set aside after the resume, by round",
                   ", ".join(map(str, set_aside)))
    return f"awake {WATCH} s after each of {len(set_aside)} wakes; copies set aside: {set_aside}"


def shutdown_copies_never_undo_a_wake(guest):
    """A sleep datagram, then copies of a shutdown datagram every 20 ms for a
    second: those the kernel received before the resume power nothing off."""
    awake(guest)
    before = mark(guest)
    sent = send(guest, SLEEP)
    sender = send_copies(guest, SHUTDOWN, 50, 0.02)
    suspend(guest, sent=sent)
    sender.wait(10)
    time.sleep(ASLEEP)
    wake(guest)
    woke = guest.qmp.mark()
    down = guest.qmp.wait_event("SHUTDOWN", woke, WATCH)
    expect(down is None and guest.qmp.status() == "running",
           f"the guest is {guest.qmp.status()} after the wake")
    return f"running {WATCH} s after the wake; {_messages(guest, before).count(SET_ASIDE)} set aside"


def no_stray_notifications(guest):
    """After every datagram so far, copies included, systemd heard no
    readiness message from a child of the service as if from the service."""
    stray = [e for e in entries(guest, 0) if "reception only permitted for main PID" in e.message]
    expect(not stray, f"{len(stray)} notifications from the service's children, the first: {stray[:1]}")
    return f"none in {mark(guest)} journal entries"


def reboots(guest, measure):
    awake(guest)
    events = guest.qmp.mark()
    sent = send(guest, REBOOT)
    reset = guest.qmp.wait_event("RESET", events, 60)
    expect(reset, f"no RESET event within 60 s; QEMU says {guest.qmp.status()}")
    took = guest.wait_answering(180)
    expect(took is not None, "the service never answered after the reset")
    answered = time.time()
    measure.figure(f"{guest.name}: reboot datagram to reset (QMP)",
                   f"{(reset.time - sent) * 1000:.0f} ms")
    measure.figure(f"{guest.name}: reboot datagram to answering again", f"{answered - sent:.1f} s")
    return f"reset after {(reset.time - sent) * 1000:.0f} ms, answering after {answered - sent:.1f} s"


def powers_off(guest, measure):
    awake(guest)
    events = guest.qmp.mark()
    sent = send(guest, SHUTDOWN)
    down = guest.qmp.wait_event("SHUTDOWN", events, 60)
    expect(down, "no SHUTDOWN event within 60 s")
    status = guest.wait_ended(30)
    expect(status == 0, f"QEMU ended with {status}")
    measure.figure(f"{guest.name}: poweroff datagram to SHUTDOWN (QMP)",
                   f"{(down.time - sent) * 1000:.0f} ms")
    return f"SHUTDOWN {(down.time - sent) * 1000:.0f} ms after the datagram, QEMU exited 0"
