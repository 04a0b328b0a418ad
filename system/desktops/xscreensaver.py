"""xscreensaver, alone and under LXQt. It answers on its X server only, and
acts on logind's Lock signal through its xscreensaver-systemd helper: as
Debian ships its preferences it only blanks then; LXQt's session, which
listens for the signal too, then has it lock."""

from desktops import images
from desktops.desktop import LOGIND_LOCK, Desktop, Start

LOCKED = "DISPLAY=:5 xscreensaver-command -time 2>/dev/null | grep -q 'screen locked'"

# Locking is a preference, off by default: then a lock only blanks.
XSCREENSAVER_12 = Desktop(
    label="xscreensaver", family="xscreensaver", image=images.DESKTOPS12,
    packages=("xscreensaver",), session_type="x11",
    start=Start(files=((".xscreensaver", "lock:\tTrue\nlockTimeout:\t0:00:00\nsplash:\tFalse\n"),),
                x_server=True, command="xscreensaver -no-splash"),
    x_screensaver=True, listens=("xscreensaver-systemd",),
    method="loginctl", floor=LOGIND_LOCK, locked=LOCKED)


def _lxqt(label, image):
    # What lxqt-session's first-login dialog writes once the user picks the
    # window manager it offers (xfwm4, the only one installed).
    start = Start(files=((".config/lxqt/session.conf", "[General]\nwindow_manager=xfwm4\n"),),
                  session_file="/usr/share/xsessions/lxqt.desktop")
    return Desktop(label=label, family="lxqt", image=image,
                   packages=("lxqt-core", "xscreensaver", "xfwm4"), session_type="x11",
                   start=start, session_name="lxqt", x_screensaver=True,
                   listens=("lxqt-session", "xscreensaver-systemd"),
                   method="loginctl", floor=LOGIND_LOCK, locked=LOCKED)


LXQT_12 = _lxqt("LXQt 1.2, xscreensaver", images.LXQT12)
LXQT_13 = _lxqt("LXQt 2.1, xscreensaver", images.LXQT13)
