"""What the buses of a test system show about screen locking: who on the
system bus asked for logind's Lock signal (dbus-daemon's match rules,
readable by root through org.freedesktop.DBus.Debug.Stats; dbus-broker
refuses them), and where each screen saver name on a user's bus answers
GetActive.

Functions only; each call asks the running system afresh.
"""

import re

STATS = ["/org/freedesktop/DBus", "org.freedesktop.DBus.Debug.Stats.GetAllMatchRules"]
DBUS = ["dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus"]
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


def saver_address(name):
    """Where the screen saver `name` answers GetActive: (path, interface)."""
    return SAVERS.get(name, ("/" + name.replace(".", "/"), name))


def match_rules(system):
    """{connection: [rule, ...]} from the system bus, or None if refused."""
    out = system.run(*DBUS, *STATS, check=False)
    if out.returncode != 0:
        return None
    return {name: _STRING.findall(body) for name, body in _ENTRY.findall(out.stdout)}


def lock_listeners(system):
    """Connections whose rules name logind's Session interface or a Lock
    member: [(name, uid, pid, command, [rules])], or None if refused."""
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
