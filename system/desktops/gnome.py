"""GNOME Shell, headless on a virtual monitor. It locks only with a display
manager (the rig's stand-in, display-manager.js), and only once started;
org.gnome.ScreenSaver itself is started on demand by the bus, so the
shell's own name shows that its lock screen is there."""

from desktops import images
from desktops.desktop import Desktop, Start, saver_active

SAVER = "org.gnome.ScreenSaver"
# The service's method for org.gnome.ScreenSaver, as its user runs it.
FLOOR = ("dbus-send", "--session", "--print-reply", "--type=method_call", f"--dest={SAVER}",
         "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.Lock")


def _shell(label, image):
    return Desktop(label=label, family="gnome", image=image, packages=("gnome-shell", "gjs"),
                   session_type="wayland", display_manager="gdm",
                   start=Start(env=(("XDG_SESSION_TYPE", "wayland"),),
                               command="gnome-shell --headless --wayland --no-x11 "
                               "--virtual-monitor 1280x800"),
                   started="GNOME Shell started at", bus_name="org.gnome.Shell.ScreenShield",
                   method="gnome-dbus-send", floor=FLOOR, locked=saver_active(SAVER),
                   in_session="confirmed", in_session_method=True)


SHELL_43 = _shell("GNOME Shell 43", images.DESKTOPS12)
SHELL_48 = _shell("GNOME Shell 48", images.DESKTOPS13)
