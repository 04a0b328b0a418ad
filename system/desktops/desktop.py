"""One desktop as data: the image it runs on and the packages it adds there,
how its session starts, what shows it is up, and how it locks and how the
rig sees it locked. Everything else follows from this: the image's package
list (desktops/__init__.py), the session's start and the lock watch
(script(), run by session.sh and lockwatch.sh), the checks and the tables.

Values only, immutable, shared freely.
"""

import os
import shlex
from dataclasses import dataclass

from machinery import bus


@dataclass(frozen=True)
class Image:
    """A layer image the rig boots desktops on, over the release's root and
    the images `under` it (topmost first). Its packages: `first`, then its
    desktops' in the catalogue's order, less what lies under it, then
    `last`, what its desktops share."""
    name: str
    release: int
    under: tuple = ()
    first: tuple = ()
    last: tuple = ()
    setup: str = None   # a shell command run there after the packages


@dataclass(frozen=True)
class Start:
    """How the session's program starts, in this order, as the user in a
    fresh session (session.sh): files written under $HOME, a shell step,
    variables exported, an X server of its own (DISPLAY=:5), then its
    session file started as a display manager would, or a command exec'd."""
    files: tuple = ()     # (path under $HOME, text)
    prepare: str = ""
    env: tuple = ()       # (name, value)
    x_server: bool = False
    session_file: str = ""
    command: str = ""


@dataclass(frozen=True, kw_only=True)
class Desktop:
    label: str            # in the check's name
    family: str           # the word --desktops picks it by
    image: Image
    packages: tuple = ()
    # Its session: logind's Type, on seat0 or seatless; started by start
    # (with GDM's stand-in on the system bus where gdm_stand_in: GNOME Shell
    # locks only under a display manager), or logged in by its real display
    # manager (display_managers.py) into the session file session_name,
    # with system_files (path, text) written into the system first. Without
    # a display manager, session_name is only XDG_SESSION_DESKTOP.
    session_type: str
    seat: bool = True
    start: Start = None
    gdm_stand_in: bool = False
    display_manager: object = None
    session_name: str = None
    system_files: tuple = ()
    # Up once all of these hold: a journal message its locker writes, a
    # process of the user's, a bus name owned (by the program `owner`),
    # xscreensaver answering on its X server, and these programs asking
    # for logind's Lock signal (a Lock sent before would reach nothing).
    started: str = None
    process: str = None
    bus_name: str = None
    owner: str = None
    x_screensaver: bool = False
    listens: tuple = ()
    # Its lock: the method the service's record names, the same method run
    # by its user (the latency floor), and a shell test that holds once its
    # locker holds the lock (lockwatch.sh).
    method: str
    floor: tuple
    locked: str
    # "locked"; "nothing": no program takes the lock, and the service must
    # say it is not confirmed; or "blanked": its screen saver takes the
    # lock and only blanks (the shell test blanked holds), which the
    # service, seeing it listen, cannot tell from a lock.
    outcome: str = "locked"
    blanked: str = None
    # What the service must say after a lock that its method can't prove:
    # "confirmed" (nothing), or "unavailable" where it can't read the sign
    # (dbus-broker lists no match rules).
    confirmation: str = "confirmed"
    # The same with the service inside the session (in_session.py), where
    # only root's view of the system bus's match rules is out of reach;
    # "not confirmed" where it locks by a method whose locker shows no sign.
    # None: not run in the session.
    in_session: str = None
    # Inside the session the service locks it through its own bus, and its
    # record names the desktop's method.
    in_session_method: bool = False
    # Logged in by its display manager with the user unit enabled for every
    # user, the unit starts by itself and locks the session (login.py).
    login: bool = False


def saver_active(name):
    """The lock test of a screen saver that says so by GetActive."""
    return "active {} {} {}".format(name, *bus.saver_address(name))


# swaylock -f leaves its parent (swayidle's shell) once it holds the lock.
SWAYLOCK_HOLDS = "swaylock_detached"
# Nothing ever locks.
NEVER = "return 1"


def _indented(text):
    return ["  " + line for line in text.splitlines()]


def script(desktop):
    """The desktop's part of session.sh and lockwatch.sh: start() and locked()."""
    lines = [f"# {desktop.label}"]
    if desktop.start:
        lines += _start(desktop.start) + [""]
    lines += ["locked() {"] + _indented(desktop.locked) + ["}"]
    return "\n".join(lines) + "\n"


def _start(start):
    lines = ["start() {"]
    for path, text in start.files:
        if os.path.dirname(path):
            lines.append(f'  mkdir -p "$HOME/{os.path.dirname(path)}"')
        lines.append(f"  printf '%s' {shlex.quote(text)} >\"$HOME/{path}\"")
    lines += _indented(start.prepare)
    lines += [f"  export {name}={value}" for name, value in start.env]
    if start.x_server:
        lines.append("  start_x")
    lines.append(f"  start_session {start.session_file}" if start.session_file else
                 f"  exec {start.command}")
    return lines + ["}"]


def script_name(desktop):
    """The script's file name in the system's share, one per desktop label."""
    return "desktop-" + "".join(c if c.isalnum() else "-" for c in desktop.label.lower()) + ".sh"


# The methods' commands as a user runs them, for the floor.
XDG_LOCK = ("xdg-screensaver", "lock")
LOGIND_LOCK = ("loginctl", "lock-session")   # the session's id follows
# The service's step for every session, when it finds no graphical one.
LOGIND_LOCK_ALL = ("loginctl", "lock-sessions")
# A desktop's method when the service locks every session, naming none.
ALL_SESSIONS = "loginctl (no session id)"
