"""What a desktop shows about its lock besides the locker's own state: who on
the system bus asked for logind's Lock signal (dbus-daemon's match rules,
readable by root through org.freedesktop.DBus.Debug.Stats), which screen
saver names the user's bus has and what their GetActive says, logind's
LockedHint, and which branch xdg-screensaver takes from outside the session.
Measured around each lock, for the lock facts table."""

import re
import time

import session
from checks import probe_unit

STATS = ["/org/freedesktop/DBus", "org.freedesktop.DBus.Debug.Stats.GetAllMatchRules"]
DBUS = ["dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus"]
BUSCTL = ["busctl", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
          "org.freedesktop.DBus.Debug.Stats", "GetAllMatchRules"]
_ENTRY = re.compile(r'dict entry\(\s*string "([^"]*)"\s*array \[(.*?)\]\s*\)', re.S)
_STRING = re.compile(r'string "((?:[^"\\]|\\.)*)"')

# The screen saver names on a user's bus, and where each answers GetActive.
SAVERS = {
    "org.freedesktop.ScreenSaver": ("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"),
    "org.gnome.ScreenSaver": ("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"),
    "org.mate.ScreenSaver": ("/org/mate/ScreenSaver", "org.mate.ScreenSaver"),
    "org.cinnamon.ScreenSaver": ("/org/cinnamon/ScreenSaver", "org.cinnamon.ScreenSaver"),
    "org.xfce.ScreenSaver": ("/org/xfce/ScreenSaver", "org.xfce.ScreenSaver"),
    "org.kde.screensaver": ("/ScreenSaver", "org.freedesktop.ScreenSaver"),
}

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


def match_rules(system):
    """{connection: [rule, ...]} from the system bus, or None if refused."""
    out = system.run(*DBUS, *STATS, check=False)
    if out.returncode != 0:
        return None
    return {name: _STRING.findall(body) for name, body in _ENTRY.findall(out.stdout)}


def lock_listeners(system):
    """Connections whose rules name logind's Session interface or a Lock
    member: [(name, uid, pid, command, [rules])]."""
    rules = match_rules(system)
    if rules is None:
        return None
    out = []
    for name, theirs in sorted(rules.items()):
        wanted = [r for r in theirs if "org.freedesktop.login1.Session" in r or "member='Lock'" in r]
        if not wanted:
            continue
        uid = _ask(system, "GetConnectionUnixUser", name)
        pid = _ask(system, "GetConnectionUnixProcessID", name)
        command = system.run("ps", "-o", "args=", "-p", pid, check=False).stdout.strip() if pid else ""
        out.append((name, uid, pid, command[:60], wanted))
    return out


def _ask(system, method, name):
    got = system.run(*DBUS, "/org/freedesktop/DBus", f"org.freedesktop.DBus.{method}",
                     f"string:{name}", check=False).stdout
    found = re.search(r"uint32 (\d+)", got)
    return found[1] if found else ""


def stats_ways(system):
    """Whether root reads the match rules with dbus-send and busctl, and from
    a unit with the service's own sandbox."""
    seen = {"dbus-send": match_rules(system) is not None,
            "busctl": system.run(*BUSCTL, check=False).returncode == 0}
    both = (f"{' '.join(BUSCTL)} >/dev/null && echo busctl works; "
            f"{' '.join(DBUS + STATS)} >/dev/null && echo dbus-send works")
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
        path, iface = SAVERS.get(name, ("/" + name.replace(".", "/"), name))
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
    listeners = lock_listeners(system)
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
