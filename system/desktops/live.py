"""A desktop brought up for a case: started in a fresh logind session of the
test user (by session.sh, in the GDM stand-in's company, or logged in by a
real display manager), waited for until its locker serves, watched by
lockwatch.sh until it reports locked, and ended with the user. What each
desktop needs comes from its value (desktop.py), written into the system's
share as its script.

Functions only; one desktop at a time per system.
"""

import itertools
import os
import shutil
import time

from desktops import display_managers, xscreensaver
from desktops.desktop import script, script_name
from machinery import bus, session
from machinery.journal import wait_for_text
from machinery.report import expect
from machinery.service import journal

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = "/run/zarnu-rig"
# Numbers for the names of units and files, never used twice in a run.
serial = itertools.count()


def prepare(system):
    for name in ("session.sh", "lockwatch.sh", "display-manager.js"):
        shutil.copy(os.path.join(HERE, name), system.share)
    session.add_user(system)


def start_desktop(system, desktop, unit):
    """The locker in a fresh session; returns the session id once it serves."""
    with open(os.path.join(system.share, script_name(desktop)), "w") as f:
        f.write(script(desktop))
    if desktop.gdm_stand_in and system.run(
            "systemctl", "is-active", "zarnu-rig-display-manager",
            check=False).stdout.strip() != "active":
        system.run("systemd-run", "--quiet", "--unit=zarnu-rig-display-manager",
                   "gjs", f"{SHARED}/display-manager.js")
        # The shell asks for it once, when it starts.
        expect(session.wait_for_name(system, "org.gnome.DisplayManager", system_bus=True),
               "the display manager stand-in never came up")
    # A new user's home: nothing of an earlier desktop's configuration.
    home = f"/home/{session.USER}"
    system.run("sh", "-c", f"rm -rf {home} && cp -rT /etc/skel {home} && "
               f"chown -R {session.UID}:{session.UID} {home}")
    began = time.time()
    if desktop.display_manager:
        sid = display_managers.start(system, desktop.display_manager, desktop.session_name,
                                     desktop.system_files)
        unit = f"{desktop.display_manager.name}.service"
    else:
        sid = session.open_session(
            system, unit, desktop.session_type, desktop.seat,
            command=f"exec sh {SHARED}/session.sh {SHARED}/{script_name(desktop)}",
            desktop=desktop.session_name)
    wait = _Progress(system)
    while not _serving(system, desktop, began):
        expect(wait.going(), f"{desktop.label} never came up ({wait}): " + _last_words(system, unit))
        time.sleep(0.3)
    return sid


def _last_words(system, unit):
    """The end of the session's journal and of its user's, where a
    program that fails under its user manager says why."""
    tail = ("journalctl", "-o", "cat", "-n", "30")
    return (system.run(*tail, "-u", unit, check=False).stdout + "\n-- the user's:\n" +
            system.run(*tail, f"_UID={session.UID}", check=False).stdout)


class _Progress:
    """How long to wait for a desktop: while its session still starts
    programs or its user manager units, as on a loaded machine or on an
    image's first start (caches built, schemas compiled), up to STALL
    seconds after the last change, and never past LIMIT."""
    STALL = 60
    LIMIT = 180

    def __init__(self, system):
        self.system = system
        self.began = self.changed = time.monotonic()
        self.seen = None

    def _state(self):
        # Program names, not pids: a program restarted over and over is no
        # progress, and the rig's own probes as the user come and go.
        ps = self.system.run("ps", "-u", str(session.UID), "-o", "comm=", check=False).stdout
        units = self.system.run("systemctl", f"--machine={session.USER}@.host", "--user",
                                "list-units", "--no-legend", "--plain", "--state=active",
                                check=False).stdout
        return frozenset(ps.split()), len(units.splitlines())

    def going(self):
        now = time.monotonic()
        state = self._state()
        if state != self.seen:
            self.seen, self.changed = state, now
        return now - self.changed < self.STALL and now - self.began < self.LIMIT

    def __str__(self):
        now = time.monotonic()
        return (f"{now - self.began:.0f} s, the last of its programs or units "
                f"{now - self.changed:.0f} s ago")


def _serving(system, desktop, since):
    if desktop.started and not journal(system).wait_for(
            lambda e: e.message.startswith(desktop.started), 0, since):
        return False
    if desktop.process and session.run_as_user(
            system, "pgrep", "-u", str(session.UID), "-x", desktop.process,
            check=False).returncode != 0:
        return False
    if desktop.bus_name and not session.name_owned(system, desktop.bus_name, owner=desktop.owner):
        return False
    if desktop.x_screensaver and not _xscreensaver_up(system, desktop):
        return False
    return _listening(system, desktop.listens)


def _xscreensaver_up(system, desktop):
    # xscreensaver answers on its X server only, and locks on logind's Lock
    # signal through its xscreensaver-systemd helper.
    probe = session.run_as_user(system, "sh", "-c",
                                xscreensaver.display(desktop) + "xscreensaver-command -version && "
                                "pgrep -f '^xscreensaver-systemd'",
                                check=False)
    return probe.returncode == 0


def _listening(system, programs):
    """Whether each of the user's `programs` has asked for logind's Lock."""
    if not programs:
        return True
    listeners = bus.lock_listeners(system)
    if listeners is None:
        # dbus-broker lists no match rules: each program runs, and has had
        # a moment to ask for the signal, as it does right after it starts.
        running = all(session.run_as_user(system, "pgrep", "-u", str(session.UID), "-x", program,
                                          check=False).returncode == 0 for program in programs)
        if running:
            time.sleep(1)
        return running
    theirs = {os.path.basename(command.split()[0])
              for _, uid, _, command, _ in listeners if uid == str(session.UID) and command}
    return all(program in theirs for program in programs)


def end_desktop(system, desktop, unit):
    """Ends the user's sessions and manager: a locked screen never unlocks
    without the password, so every round starts a fresh locker."""
    if desktop.display_manager:
        display_managers.stop(system, desktop.display_manager)
    session.end_user(system, unit)


def watch(system, desktop, output, *command):
    session.start_as_user(system, f"zarnu-rig-watch-{os.path.basename(output)}", "sh",
                          f"{SHARED}/lockwatch.sh", f"{SHARED}/{script_name(desktop)}", *command,
                          output=f"{SHARED}/{output}")


def watched(system, output, timeout=35):
    """The watcher's "start"/"locked" times, once it saw the locker locked."""
    text = wait_for_text(os.path.join(system.share, output), "locked", timeout)
    return dict(line.split(" ", 1) for line in text.splitlines() if " " in line)
