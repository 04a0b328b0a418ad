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

import session
from checks import journal, send
from journal import wait_for_text
from report import expect

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = "/run/zarnu-rig"


class Desktop:
    def __init__(self, kind, label, session_type, bus_name, method, floor, seat=True, needs_dm=False,
                 started=None):
        self.kind = kind                  # desktop.sh and lockwatch.sh's word for it
        self.label = label
        self.session_type = session_type
        self.bus_name = bus_name          # owned once the locker is up; None: ask the X server
        self.method = method              # the service's record names this method
        self.floor = floor                # that method's command, as its user would run it
        self.seat = seat
        self.needs_dm = needs_dm          # GNOME Shell locks only with a display manager
        self.started = started            # a journal message the locker writes once it is up


def _dbus_send(dest, path, method):
    return ["dbus-send", "--session", "--print-reply", "--type=method_call", f"--dest={dest}", path,
            method]


KDE_QDBUS = ["org.kde.screensaver", "/ScreenSaver", "Lock"]
GNOME = _dbus_send("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.Lock")
LOGINCTL = ["loginctl", "lock-session"]
# org.gnome.ScreenSaver itself is started on demand by the bus; the shell's
# own name shows that its lock screen is there.
GNOME_SHIELD = "org.gnome.Shell.ScreenShield"


def _gnome(label):
    # GNOME Shell locks only with a display manager, and only once started.
    return Desktop("gnome", label, "wayland", GNOME_SHIELD, "gnome-dbus-send", GNOME,
                   needs_dm=True, started="GNOME Shell started at")


# The service's lock methods in the order it tries them, with their programs.
METHODS = [("kde-qdbus6", "qdbus6"), ("kde-qdbus", "qdbus"), ("kde-dbus-send", "dbus-send"),
           ("gnome-dbus-send", "dbus-send"), ("freedesktop-dbus-send", "dbus-send"),
           ("xdg-screensaver", "xdg-screensaver")]

DESKTOPS = {
    12: [
        Desktop("kde5", "KDE Plasma 5.27", "wayland", "org.kde.screensaver", "kde-qdbus",
                ["qdbus"] + KDE_QDBUS),
        _gnome("GNOME Shell 43"),
        Desktop("mate", "MATE", "x11", "org.mate.ScreenSaver", "xdg-screensaver",
                ["xdg-screensaver", "lock"]),
        Desktop("cinnamon", "Cinnamon", "x11", "org.cinnamon.ScreenSaver", "xdg-screensaver",
                ["xdg-screensaver", "lock"]),
        Desktop("xscreensaver", "xscreensaver", "x11", None, "loginctl", LOGINCTL),
        Desktop("mate", "MATE, session without a seat", "x11", "org.mate.ScreenSaver",
                "xdg-screensaver", ["xdg-screensaver", "lock"], seat=False),
    ],
    13: [
        Desktop("kde6", "KDE Plasma 6", "wayland", "org.kde.screensaver", "kde-qdbus6",
                ["qdbus6"] + KDE_QDBUS),
        _gnome("GNOME Shell 48"),
    ],
}


def prepare(system):
    for name in ("desktop.sh", "lockwatch.sh", "display-manager.js"):
        shutil.copy(os.path.join(HERE, name), system.share)
    session.add_user(system)


def _start(system, desktop, unit):
    """The locker in a fresh session; returns the session id once it serves."""
    if desktop.needs_dm and system.run("systemctl", "is-active", "zarnu-rig-display-manager",
                                       check=False).stdout.strip() != "active":
        system.run("systemd-run", "--quiet", "--unit=zarnu-rig-display-manager",
                   "gjs", f"{SHARED}/display-manager.js")
        # The shell asks for it once, when it starts.
        expect(session.wait_for_name(system, "org.gnome.DisplayManager", system_bus=True),
               "the display manager stand-in never came up")
    began = time.time()
    sid = session.open_session(system, unit, desktop.session_type, desktop.seat,
                               command=f"exec sh {SHARED}/desktop.sh {desktop.kind}")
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
    if desktop.bus_name:
        return session.name_owned(system, desktop.bus_name)
    # xscreensaver answers on its X server only, and locks on logind's Lock
    # signal through its xscreensaver-systemd helper.
    probe = session.run_as_user(system, "sh", "-c",
                                "DISPLAY=:5 xscreensaver-command -version && "
                                "pgrep -f '^xscreensaver-systemd'",
                                check=False)
    return probe.returncode == 0


def _end(system, unit):
    """Ends the user's sessions and manager: a locked screen never unlocks
    without the password, so every round starts a fresh locker."""
    system.run("loginctl", "terminate-user", session.USER, check=False)
    system.run("systemctl", "stop", unit, check=False)
    deadline = time.monotonic() + 20
    while system.run("loginctl", "show-user", session.USER, check=False).returncode == 0:
        if time.monotonic() > deadline:
            break
        time.sleep(0.2)


def _watch(system, desktop, output, *command):
    session.start_as_user(system, f"zarnu-rig-watch-{os.path.basename(output)}", "sh",
                          f"{SHARED}/lockwatch.sh", desktop.kind, *command,
                          output=f"{SHARED}/{output}")


def _watched(system, output, timeout=35):
    """The watcher's "start"/"locked" times, once it saw the locker locked."""
    text = wait_for_text(os.path.join(system.share, output), "locked", timeout)
    return dict(line.split(" ", 1) for line in text.splitlines() if " " in line)


# Numbers for the names of units and files, never used twice in a run.
_serial = itertools.count()


def lock_by_datagram(system, desktop):
    """One round: datagram in, locker's own state out. Returns the times."""
    unit = f"zarnu-rig-desktop-{next(_serial)}"
    try:
        sid = _start(system, desktop, unit)
        output = f"watch-{next(_serial)}"
        _watch(system, desktop, output)
        sent = send(system, 3)
        seen = _watched(system, output)
        expect("locked" in seen, f"{desktop.label} did not report locked after the datagram")
        # The locker may report locked before the method's program has
        # ended, and so before the service writes its record.
        records = journal(system).records_through("lock: ", sent, 20)
        done = [e for e in records if e.record().get("msg", "").startswith("lock: ")]
        expect(done, f"no lock record: {[e.message for e in records]}")
        record = done[-1].record()
        expect(record.get("method") == desktop.method or
               (desktop.method == "loginctl" and record.get("session") == sid),
               f"locked via {record}, want {desktop.method}")
        if desktop.method != "loginctl":
            expect(record.get("user") == session.USER, f"record names {record}")
        start = next((e.time for e in records if e.record().get("msg") == "Executing lock"), sent)
        return {"total": float(seen["locked"]) - sent, "service": done[-1].time - start,
                "message": done[-1].message}
    finally:
        _end(system, unit)


def lock_directly(system, desktop):
    """The floor: the winning method run in the session by its user."""
    unit = f"zarnu-rig-floor-{next(_serial)}"
    try:
        sid = _start(system, desktop, unit)
        output = f"floor-{next(_serial)}"
        if desktop.method == "loginctl":
            _watch(system, desktop, output)
            time.sleep(0.3)
            began = time.time()
            system.run("loginctl", "lock-session", sid)
            seen = _watched(system, output)
            seen.setdefault("start", str(began))
        else:
            _watch(system, desktop, output, *desktop.floor)
            seen = _watched(system, output)
        expect("locked" in seen, f"{desktop.label} did not lock by its own method")
        return float(seen["locked"]) - float(seen["start"])
    finally:
        _end(system, unit)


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
    for _ in range(rounds):
        got = lock_by_datagram(system, desktop)
        totals.append(got["total"])
        services.append(got["service"])
        last = got["message"]
        floors.append(lock_directly(system, desktop))
    ms = lambda values: f"{statistics.median(values) * 1000:.0f}"  # noqa: E731
    report.latency.append((system.name, desktop.label, desktop.method, ms(totals), ms(services),
                           ms(floors), len(totals), tried_before(system, desktop.method)))
    return f"{last}; datagram to locked {ms(totals)} ms, floor {ms(floors)} ms"


def print_latency(report):
    if not report.latency:
        return
    print("\nlock latency (medians):")
    print("| system | desktop | method | datagram to locked | in the service | floor | rounds "
          "| failed first |")
    print("|---|---|---|---|---|---|---|---|")
    for row in report.latency:
        print("| " + " | ".join(str(v) for v in row[:3]) +
              f" | {row[3]} ms | {row[4]} ms | {row[5]} ms | {row[6]} | {row[7]} |")
