"""Power by datagram on a plain system: sleep reaches logind, and reboot and
poweroff end the system as systemd does. The system runs in a pid namespace
of its own, so reboot(2) inside ends only it."""

import os
import signal

from machinery.journal import SERVICE, wait_for_text
from machinery.report import expect
from machinery.service import journal, send


def sleep(system, measure):
    sent = send(system, 2)
    record = journal(system).wait_for_record("Executing sleep", 10, sent)
    expect(record, "no 'Executing sleep' record")
    logind = journal(system).wait_for(lambda e: "The system will suspend now!" in e.message, 10, sent)
    expect(logind, "logind never said it will suspend")
    requests = wait_for_text(os.path.join(system.share, "sleep-requests"), "suspend", 10)
    expect("suspend" in requests, "systemd-suspend.service never ran")
    measure.figure(f"{system.name}: sleep, datagram to logind suspending",
                   f"{(logind.time - sent) * 1000:.0f} ms")
    return "suspend recorded"


def in_own_pid_namespace(system):
    """The guard behind every power test: reboot(2) from a non-initial pid
    namespace ends only that namespace's PID 1, never the machine."""
    expect(os.readlink(f"/proc/{system.pid1}/ns/pid") != os.readlink("/proc/self/ns/pid"),
           "the system's PID 1 shares the rig's pid namespace")
    return "reboot(2) inside ends only the system"


def power(system, measure, command, verb, signum):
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
    measure.figure(f"{system.name}: {verb}, datagram to record",
                   f"{(record.time - sent) * 1000:.0f} ms")
    return f"ended as by {signal.Signals(signum).name}"
