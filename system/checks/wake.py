"""The Wake-on-LAN opt-in on a booted system: off until enabled; enabled, its
units run zarnu-arm-wake at start, before every sleep and as they stop, as a user of their
own with CAP_NET_ADMIN alone, and the system's veth (no wake settings) gets
the plain WARN record while the sleep goes on."""

import time

from machinery import rig
from machinery.report import expect
from machinery.service import journal, send

UNITS = ("zarnu-companion-wake.service", "zarnu-companion-wake-sleep.service")
ARM = "zarnu-arm-wake"
NOT_ARMED = {"level": "WARN", "msg": "Wake-on-LAN not armed", "interface": "eth0",
             "reason": "the device has no wake settings"}


def _record(system, since):
    entry = journal(system).wait_for(lambda e: e.identifier == ARM, 20, since)
    expect(entry, f"no record of {ARM}")
    record = {k: v for k, v in entry.record().items() if k != "time"}
    expect(record == NOT_ARMED, f"{ARM} wrote {record}, want {NOT_ARMED}")
    return entry


def _show(system, unit, *properties):
    out = system.run("systemctl", "show", unit, *(f"-p{p}" for p in properties)).stdout
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def units(system, measure):
    for unit in UNITS:
        state = system.run("systemctl", "is-enabled", unit, check=False).stdout.strip()
        expect(state == "disabled", f"{unit} is {state} before the opt-in, want disabled")
    since = time.time()
    system.run("systemctl", "enable", "--now", UNITS[0])
    for unit in UNITS:
        state = system.run("systemctl", "is-enabled", unit, check=False).stdout.strip()
        expect(state == "enabled", f"{unit} is {state} after enabling {UNITS[0]}")
    _record(system, since)
    shown = _show(system, UNITS[0], "ActiveState", "CapabilityBoundingSet", "AmbientCapabilities",
                  "DynamicUser")
    expect(shown == {"ActiveState": "active", "CapabilityBoundingSet": "cap_net_admin",
                     "AmbientCapabilities": "cap_net_admin", "DynamicUser": "yes"}, f"{UNITS[0]}: {shown}")
    # Before the sleep: the sleep's own unit runs it, and the sleep goes on.
    sent = send(system, 2)
    entry = _record(system, sent)
    logind = journal(system).wait_for(lambda e: "The system will suspend now!" in e.message, 10, sent)
    expect(logind, "logind never said it will suspend")
    suspend = journal(system).wait_for(
        lambda e: e.unit == "systemd-suspend.service" or "systemd-suspend.service" in e.message, 20, sent)
    expect(suspend, "systemd-suspend.service never ran after zarnu-arm-wake")
    expect(entry.time <= suspend.time, "zarnu-arm-wake wrote its record after the suspend began")
    result = _show(system, UNITS[1], "Result", "ExecMainStatus")
    expect(result.get("Result") == "success", f"{UNITS[1]}: {result}")
    measure.figure(f"{system.name}: sleep datagram to zarnu-arm-wake's record",
                   f"{(entry.time - sent) * 1000:.0f} ms")
    # As at shutdown, reboot or poweroff: the stop arms again.
    stopped = time.time()
    system.run("systemctl", "stop", UNITS[0])
    _record(system, stopped)
    system.run("systemctl", "disable", UNITS[0])
    return f"WARN on {rig.SYSTEM_MAC}: {NOT_ARMED['reason']}, at start, sleep and stop; sleep went on"
