"""sway and labwc from their session files, headless. Neither starts a
locker by itself: with the idle daemon line of their manuals, swayidle runs
swaylock on logind's Lock signal."""

from dataclasses import replace

from desktops import images
from desktops.desktop import (ALL_SESSIONS, LOGIND_LOCK, LOGIND_LOCK_ALL, SWAYLOCK_HOLDS, Desktop,
                              Start)

_IDLE = "swayidle -w timeout 300 'swaylock -f' before-sleep 'swaylock -f' lock 'swaylock -f'"
_SWAY = "/usr/share/wayland-sessions/sway.desktop"
_SWAY_IDLE = Start(prepare='mkdir -p "$HOME/.config/sway"\n'
                   f'{{ cat /etc/sway/config; echo "exec {_IDLE}"; }} >"$HOME/.config/sway/config"',
                   session_file=_SWAY)
_PACKAGES = ("sway", "swayidle", "swaylock")


def sway_idle(label, image, confirmation="confirmed", in_session=None):
    return Desktop(label=label, family="sway-idle", image=image, packages=_PACKAGES,
                   session_type="wayland", start=_SWAY_IDLE, session_name="sway",
                   process="swayidle", listens=("swayidle",), method="loginctl",
                   floor=LOGIND_LOCK, locked=SWAYLOCK_HOLDS, confirmation=confirmation,
                   in_session=in_session)


def sway_alone(label, image):
    return Desktop(label=label, family="sway", image=image, packages=_PACKAGES,
                   session_type="wayland", start=Start(session_file=_SWAY), session_name="sway",
                   process="swaybar", method="loginctl", floor=LOGIND_LOCK,
                   locked=SWAYLOCK_HOLDS, outcome="nothing")


def from_console(desktop):
    """The compositor as its users start it from a console login. logind's
    Type stays tty, so the service finds no graphical session and locks
    every session; swayidle's rule, at seat0, confirms it."""
    return replace(desktop, label=desktop.label + ", from a console login (session Type tty)",
                   session_type="tty", method=ALL_SESSIONS, floor=LOGIND_LOCK_ALL)


# Inside the session only swayidle's rule on the system bus shows the
# lock, and only root may list the bus's rules.
SWAY_17_IDLE = sway_idle("sway 1.7, swayidle", images.GTK12, in_session="unavailable")
SWAY_17 = sway_alone("sway 1.7 without swayidle", images.GTK12)
SWAY_17_CONSOLE = from_console(sway_idle("sway 1.7, swayidle", images.GTK12))
SWAY_110_IDLE = sway_idle("sway 1.10, swayidle", images.GTK13, in_session="unavailable")
SWAY_110 = sway_alone("sway 1.10 without swayidle", images.GTK13)
SWAY_110_CONSOLE = from_console(sway_idle("sway 1.10, swayidle", images.GTK13))
# dbus-broker refuses everyone the bus's match rules, and swayidle sets no
# LockedHint: the service can't tell, and must say so.
SWAY_110_BROKER = sway_idle("sway 1.10, swayidle, on dbus-broker: confirmation unavailable",
                            images.BROKER13, confirmation="unavailable")

LABWC_08_IDLE = Desktop(
    label="labwc 0.8, swayidle", family="labwc-idle", image=images.GTK13,
    packages=("labwc", "swayidle", "swaylock"), session_type="wayland",
    start=Start(files=((".config/labwc/autostart", f"{_IDLE} &\n"),),
                session_file="/usr/share/wayland-sessions/labwc.desktop"),
    session_name="labwc", process="swayidle", listens=("swayidle",), method="loginctl",
    floor=LOGIND_LOCK, locked=SWAYLOCK_HOLDS)
LABWC_08_CONSOLE = from_console(LABWC_08_IDLE)
