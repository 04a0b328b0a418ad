"""The Wake-on-LAN opt-in on a real kernel: the NIC's wake setting as the
rig's hooks in the guest read it at boot, before each sleep and before a
poweroff, the package's records of it, and `zarnu-ctl wake --wait` against
the rig's stand-in for the NIC's wake logic (machinery/vm.py, WakeLogic).
Guests and their states as in kernel.py.
"""

import time

from checks.kernel import (awake, entries, mark, powers_off, sleep_ended, suspend, wait_entry,
                           wake)
from machinery import rig
from machinery.report import expect

ARMER = "zarnu-arm-wake"
BROADCAST = rig.OUTSIDE_ADDRESS.rsplit(".", 1)[0] + ".255"


def _wake_on(guest, when):
    """The NIC's Wake-on modes at the hook's last report `when`."""
    reports = [wake for w, wake in guest.wake_reports() if w == when]
    expect(reports, f"no {when} report of the NIC's wake setting: {guest.wake_reports()}")
    return reports[-1]


def _armer_records(guest, start, msg):
    return [e.record() for e in entries(guest, start)
            if e.identifier == ARMER and e.record().get("msg") == msg]


def _wake_wait(guest, ctl, timeout):
    """zarnu-ctl wake --wait from the outside namespace: its exit status and
    output, and when it ended (s since the epoch)."""
    out = guest.outside_run(ctl, "wake", rig.SYSTEM_MAC, "--to", BROADCAST, "--wait",
                            rig.SYSTEM_ADDRESS, "--timeout", str(timeout), timeout=timeout + 30)
    return out.returncode, (out.stdout + out.stderr).strip(), time.time()


def unarmed_wake_times_out(guest, ctl):
    """Without the opt-in: the NIC reads d as the guest sleeps, so a magic
    packet wakes nothing, and zarnu-ctl wake --wait says so."""
    awake(guest)
    suspend(guest)
    expect(_wake_on(guest, "sleep-pre") == "d", f"Wake-on {_wake_on(guest, 'sleep-pre')}")
    status, said, _ = _wake_wait(guest, ctl, 10)
    expect(status == 1 and guest.qmp.status() == "suspended",
           f"exit status {status}, QEMU says {guest.qmp.status()}: {said}")
    expect(guest.wake_logic.ignored, "the rig saw no magic packet")
    wake(guest)
    return f"Wake-on d, {len(guest.wake_logic.ignored)} magic packets ignored, exit 1: {said}"


def armed_for_sleep(guest):
    """With the opt-in: d at boot, g as the guest goes to sleep, and the
    record says what was armed."""
    boot = _wake_on(guest, "boot")
    before = mark(guest)
    suspend(guest)
    asleep = _wake_on(guest, "sleep-pre")
    expect(boot == "d" and "g" in asleep, f"Wake-on {boot} at boot, {asleep} going to sleep")
    armed = _armer_records(guest, before, "Wake-on-LAN armed")
    expect(armed and armed[-1].get("interface") == "eth0" and
           armed[-1].get("mac") == rig.SYSTEM_MAC and "g" in armed[-1].get("wake", ""),
           f"records: {armed}")
    return f"Wake-on {boot} at boot, {asleep} going to sleep; {armed[-1]}"


def wake_wait_wakes(guest, ctl, measure):
    """zarnu-ctl wake --wait wakes the armed, sleeping guest, the rig's NIC
    logic taking its magic packet, and returns once the guest answers."""
    expect(guest.qmp.status() == "suspended", f"QEMU says {guest.qmp.status()}")
    before = mark(guest)
    status, said, ended = _wake_wait(guest, ctl, 60)
    expect(status == 0 and guest.wake_logic.wakes, f"exit status {status}: {said}")
    expect(wait_entry(guest, before, sleep_ended, 30), "systemd-suspend.service never finished")
    measure.figure(f"{guest.name}: magic packet to the identity answer (zarnu-ctl wake --wait)",
                   f"{ended - guest.wake_logic.wakes[-1]:.2f} s")
    return said


def armed_again(guest):
    """After a wake, the second sleep is armed again."""
    awake(guest)
    sleeps = len([w for w, _ in guest.wake_reports() if w == "sleep-pre"])
    suspend(guest)
    expect(len([w for w, _ in guest.wake_reports() if w == "sleep-pre"]) > sleeps,
           "no report of the second sleep")
    asleep = _wake_on(guest, "sleep-pre")
    expect("g" in asleep, f"Wake-on {asleep} going to sleep again")
    wake(guest)
    return f"Wake-on {asleep}"


def armed_for_poweroff(guest, measure):
    """Before a poweroff the NIC reads g."""
    detail = powers_off(guest, measure)
    last = _wake_on(guest, "poweroff")
    expect("g" in last, f"Wake-on {last} at the poweroff")
    return f"Wake-on {last}; {detail}"


def unarmable_nic(guest):
    """A NIC that cannot wake the system (e1000): a clear record, and the
    sleep itself goes on."""
    before = mark(guest)
    suspend(guest)
    refused = _armer_records(guest, before, "Wake-on-LAN not armed")
    expect(refused and "cannot wake" in refused[-1].get("reason", ""), f"records: {refused}")
    wake(guest)
    return f"{refused[-1]}; slept and woke"
