"""A machine with no graphical session at all: only a seatless text login
(as SSH makes one) of a user whose program waits for logind's Lock signal
and locks nothing. The service locks every session, and must say that
nothing confirmed it."""

from desktops import images
from desktops.desktop import ALL_SESSIONS, LOGIND_LOCK_ALL, NEVER, Desktop, Start

_LABEL = "a machine with no graphical session, only another user's SSH login running a Lock monitor"
_MONITOR = Start(command="dbus-monitor --system "
                 "\"type='signal',interface='org.freedesktop.login1.Session',member='Lock'\"")


def _monitor(image):
    return Desktop(label=_LABEL, family="monitor", image=image, session_type="tty", seat=False,
                   start=_MONITOR, process="dbus-monitor", listens=("dbus-monitor",),
                   method=ALL_SESSIONS, floor=LOGIND_LOCK_ALL, locked=NEVER, outcome="nothing")


MONITOR_12 = _monitor(images.GTK12)
MONITOR_13 = _monitor(images.GTK13)
