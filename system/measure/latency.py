"""The lock latency of a desktop beside its floor: what its check saw
(datagram to locked, and the service's own part of it), and the floor, the
same method run directly in the session by its user with no service in
between; and which of the service's methods ran and failed first."""

import statistics
import time

from desktops import live
from machinery.report import expect


def lock_directly(system, desktop):
    """The floor: the winning method run in the session by its user."""
    unit = f"zarnu-rig-floor-{next(live.serial)}"
    try:
        sid = live.start_desktop(system, desktop, unit)
        output = f"floor-{next(live.serial)}"
        if desktop.method.startswith("loginctl"):
            live.watch(system, desktop, output)
            time.sleep(0.3)
            began = time.time()
            # lock-session names the session; lock-sessions locks them all.
            system.run(*desktop.floor, *([sid] if desktop.floor[-1] == "lock-session" else []))
            seen = live.watched(system, output)
            seen.setdefault("start", str(began))
        else:
            live.watch(system, desktop, output, *desktop.floor)
            seen = live.watched(system, output)
        expect("locked" in seen, f"{desktop.label} did not lock by its own method")
        return float(seen["locked"]) - float(seen["start"])
    finally:
        live.end_desktop(system, desktop, unit)


def tried_before(system, methods, method):
    """The methods that ran and failed before `method` locked; a method
    whose program is not installed fails without starting anything."""
    out = []
    for m in methods.before(method):
        present = system.run("sh", "-c", f"command -v {m.program}", check=False).returncode == 0
        out.append(m.name if present else f"{m.name} (absent)")
    return ", ".join(out) or "none"


def _ms(values):
    return f"{statistics.median(values) * 1000:.0f}"


def measure_case(measure, system, desktop, methods, seen):
    """The latency row of a case that locked: one floor for each round."""
    label = f"{system.name}: lock latency of {desktop.label}"
    floors = [measure.attempt(label, lock_directly, system, desktop) for _ in seen]
    if None in floors:
        return
    measure.latency.append((system.name, desktop.label, desktop.method,
                            _ms([s["total"] for s in seen]), _ms([s["service"] for s in seen]),
                            _ms(floors), len(seen),
                            measure.attempt(label, tried_before, system, methods, desktop.method)))
