"""xscreensaver, alone and under LXQt: its session started by the rig, and
logged in by SDDM as Debian's task installs it. It answers on its X server
only, and acts on logind's Lock signal through its xscreensaver-systemd helper: as
Debian ships its preferences it only blanks then; LXQt's session, which
listens for the signal too, then has it lock (not LXQt 1.2's under SDDM)."""

from dataclasses import replace

from desktops import images
from desktops.desktop import LOGIND_LOCK, Desktop, Start
from desktops.display_managers import SDDM

# Where a command reaches xscreensaver: the rig's own X server (session.sh),
# or a display manager's, which wants the session's cookie; the user manager
# may never get either, xscreensaver has both.
ON_RIGS_DISPLAY = "DISPLAY=:5 "
ON_ITS_DISPLAY = ("env $(tr '\\0' '\\n' </proc/$(pgrep -o -u \"$(id -u)\" -x xscreensaver)/environ "
                  "| grep -E '^(DISPLAY|XAUTHORITY)=') ")


def display(desktop):
    return ON_ITS_DISPLAY if desktop.display_manager else ON_RIGS_DISPLAY


def _says(on_display, state):
    return on_display + f"xscreensaver-command -time 2>/dev/null | grep -q 'screen {state}'"


def _locked(on_display):
    return _says(on_display, "locked")


LOCKED = _locked(ON_RIGS_DISPLAY)

# Locking is a preference, off by default: then a lock only blanks.
XSCREENSAVER_12 = Desktop(
    label="xscreensaver", family="xscreensaver", image=images.DESKTOPS12,
    packages=("xscreensaver",), session_type="x11",
    start=Start(files=((".xscreensaver", "lock:\tTrue\nlockTimeout:\t0:00:00\nsplash:\tFalse\n"),),
                x_server=True, command="xscreensaver -no-splash"),
    x_screensaver=True, listens=("xscreensaver-systemd",),
    method="loginctl", floor=LOGIND_LOCK, locked=LOCKED)


_WINDOW_MANAGER = "[General]\nwindow_manager=xfwm4\n"


def _lxqt(label, image):
    # What lxqt-session's first-login dialog writes once the user picks the
    # window manager it offers (xfwm4, the only one installed).
    start = Start(files=((".config/lxqt/session.conf", _WINDOW_MANAGER),),
                  session_file="/usr/share/xsessions/lxqt.desktop")
    return Desktop(label=label, family="lxqt", image=image,
                   packages=("lxqt-core", "xscreensaver", "xfwm4"), session_type="x11",
                   start=start, session_name="lxqt", x_screensaver=True,
                   listens=("lxqt-session", "xscreensaver-systemd"),
                   method="loginctl", floor=LOGIND_LOCK, locked=LOCKED)


LXQT_12 = _lxqt("LXQt 1.2, xscreensaver", images.LXQT12)
LXQT_13 = _lxqt("LXQt 2.1, xscreensaver", images.LXQT13)


def _lxqt_sddm(lxqt, version, image):
    """LXQt logged in by SDDM, as Debian's task installs it; the window
    manager the first-login dialog would ask for set for every user. Inside
    the session only xscreensaver's rule on the system bus, which only root
    may list, shows the lock."""
    return replace(lxqt, label=f"LXQt {version}, SDDM, xscreensaver", image=image,
                   packages=("sddm",), start=None, display_manager=SDDM,
                   locked=_locked(ON_ITS_DISPLAY),
                   system_files=(("/etc/xdg/lxqt/session.conf", _WINDOW_MANAGER),),
                   in_session="unavailable", login=True)


# lxqt-session 1.2 listens for the Lock of its session's object path
# written unescaped, and logind's path for a display manager's session
# (numbered from the audit id, which starts with a digit) is escaped
# (/session/_37833 for 7833): only xscreensaver-systemd hears the Lock, and
# Debian's preferences have it blank. Inside the session xdg-screensaver
# finds xscreensaver on the session's display and has it lock, of which
# the service sees no sign.
LXQT_12_SDDM = replace(_lxqt_sddm(LXQT_12, "1.2", images.LXQT_SDDM12), outcome="blanked",
                       blanked=_says(ON_ITS_DISPLAY, "blanked"), in_session="not confirmed")
LXQT_13_SDDM = _lxqt_sddm(LXQT_13, "2.1", images.LXQT_SDDM13)
