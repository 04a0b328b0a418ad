"""What a desktop shows about its lock besides the locker's own state: who on
the system bus asked for logind's Lock signal (dbus-daemon's match rules,
readable by root through org.freedesktop.DBus.Debug.Stats), which screen
saver names the user's bus has and what their GetActive says, logind's
LockedHint, and which branch xdg-screensaver takes from outside the session.
Measured around each lock, for the lock facts table (tables.py).

Functions ask the running system afresh; a LockFacts belongs to one case.
Not thread-safe."""

import re
import time

from machinery import bus, session
from machinery.service import probe_unit

BUSCTL = ["busctl", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
          "org.freedesktop.DBus.Debug.Stats", "GetAllMatchRules"]

# One run as the user: owned and activatable names, then each owned saver's
# GetActive ("active NAME true|false|error").
_USER_SCRIPT = """
names() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    "org.freedesktop.DBus.$1" | sed -n 's/^ *string "\\(.*\\)"$/\\1/p'
}
for n in $(names ListNames); do echo "owned $n"; done
for n in $(names ListActivatableNames); do echo "activatable $n"; done
"""


def stats_ways(system):
    """Whether root reads the match rules with dbus-send and busctl, and from
    a unit with the service's own sandbox."""
    seen = {"dbus-send": bus.match_rules(system) is not None,
            "busctl": system.run(*BUSCTL, check=False).returncode == 0}
    both = (f"{' '.join(BUSCTL)} >/dev/null && echo busctl works; "
            f"{' '.join(bus.DBUS + bus.STATS)} >/dev/null && echo dbus-send works")
    with open(system.path("/run/systemd/system/zarnu-rig-stats.service"), "w") as f:
        f.write(probe_unit(system, f"/bin/sh -c '{both}'"))
    system.run("systemctl", "daemon-reload")
    system.run("systemctl", "start", "zarnu-rig-stats.service", check=False)
    log = system.run("journalctl", "-o", "cat", "-u", "zarnu-rig-stats.service", check=False).stdout
    for tool in ("busctl", "dbus-send"):
        seen[f"{tool} in the unit's sandbox"] = f"{tool} works" in log
    system.run("rm", "-f", "/run/systemd/system/zarnu-rig-stats.service")
    system.run("systemctl", "daemon-reload")
    return seen


def savers(system):
    """{name: GetActive answer} for every screen saver name owned on the user's
    bus, and the activatable ones, as the user sees them."""
    out = session.run_as_user(system, "sh", "-c", _USER_SCRIPT, check=False).stdout
    owned = [line.split()[1] for line in out.splitlines() if line.startswith("owned ")]
    activatable = [line.split()[1] for line in out.splitlines() if line.startswith("activatable ")]
    pick = lambda names: [n for n in names if "screensaver" in n.lower()]  # noqa: E731
    states = {}
    for name in pick(owned):
        path, iface = bus.saver_address(name)
        got = session.run_as_user(system, "dbus-send", "--session", "--print-reply",
                                  f"--dest={name}", path, f"{iface}.GetActive", check=False)
        states[name] = "true" if "boolean true" in got.stdout else \
            "false" if "boolean false" in got.stdout else "error"
    return states, pick(activatable)


def locked_hint(system, sid):
    return session.properties(system, sid).get("LockedHint", "")


def wait_locked_hint(system, sid, since, timeout=3.0):
    """Seconds from `since` until LockedHint turned yes, or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if locked_hint(system, sid) == "yes":
            return time.time() - since
        time.sleep(0.05)
    return None


def xdg_branch(system):
    """What `xdg-screensaver status` makes of the service's environment: the
    desktop it settles on (its DE) and its exit status."""
    env = " ".join(session.bus_env())
    out = session.run_as_user(system, "sh", "-c",
                              f"env -i {env} PATH=/usr/bin:/bin sh -x /usr/bin/xdg-screensaver "
                              "status; echo exit=$?", check=False)
    text = out.stdout + out.stderr
    chosen = re.findall(r"^\+ DE=(\S*)", text, re.M)
    status = re.search(r"exit=(\d+)", text)
    return f"DE={chosen[-1] if chosen else '(none)'}, exit {status[1] if status else '?'}"


def before(system, sid):
    listeners = bus.lock_listeners(system)
    states, activatable = savers(system)
    return {"listeners": listeners, "savers": states, "activatable": activatable,
            "hint": locked_hint(system, sid), "xdg": xdg_branch(system)}


def describe_listeners(listeners):
    if listeners is None:
        return "match rules refused"
    if not listeners:
        return "none"
    parts = []
    for name, uid, pid, command, rules in listeners:
        parts.append(f"{name} uid {uid} pid {pid} `{command}`: " + "; ".join(f"`{r}`" for r in rules))
    return "<br>".join(parts)


def _after_locked(system, sid, locked):
    facts = {"after": savers(system)[0], "after at": time.time() - locked}
    facts["hint delay"] = wait_locked_hint(system, sid, locked)
    facts["state after"] = session.properties(system, sid).get("State", "")
    return facts


def _after_nothing(system, sid):
    return {"after": savers(system)[0], "hint after": locked_hint(system, sid),
            "state after": session.properties(system, sid).get("State", "")}


class LockFacts:
    """One desktop's lock facts, gathered at the moments its check gives
    (before the datagram, once it locked or nothing did) and with what the
    check saw (the service's record, its warning). A gathering that fails
    leaves a figure saying so, never the check."""

    def __init__(self, measure, system, desktop):
        self.measure = measure
        self.label = f"{system.name}: lock facts of {desktop.label}"
        self.system = system
        self.facts = {}
        measure.facts.append((system.name, desktop, self.facts))

    def _gather(self, fn, *args):
        self.facts.update(self.measure.attempt(self.label, fn, self.system, *args) or {})

    def before(self, sid):
        self._gather(before, sid)

    def after_locked(self, sid, locked):
        self._gather(_after_locked, sid, locked)

    def after_nothing(self, sid):
        self._gather(_after_nothing, sid)

    def saw(self, **seen):
        """What the check saw: record, warned."""
        self.facts.update(seen)
