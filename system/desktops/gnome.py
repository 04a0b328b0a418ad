"""GNOME Shell, headless on a virtual monitor: alone, where it locks only with
a display manager (the rig's stand-in, display-manager.js), and the whole
session as GDM logs its user in. It locks only once started;
org.gnome.ScreenSaver itself is started on demand by the bus, so the
shell's own name shows that its lock screen is there."""

from desktops import images
from desktops.display_managers import GDM_WAYLAND, GDM_X11
from desktops.desktop import Desktop, Start, saver_active

SAVER = "org.gnome.ScreenSaver"
# The service's method for org.gnome.ScreenSaver, as its user runs it.
FLOOR = ("dbus-send", "--session", "--print-reply", "--type=method_call", f"--dest={SAVER}",
         "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.Lock")


def _shell(label, image):
    return Desktop(label=label, family="gnome", image=image, packages=("gnome-shell", "gjs"),
                   session_type="wayland", gdm_stand_in=True,
                   start=Start(env=(("XDG_SESSION_TYPE", "wayland"),),
                               command="gnome-shell --headless --wayland --no-x11 "
                               "--virtual-monitor 1280x800"),
                   started="GNOME Shell started at", bus_name="org.gnome.Shell.ScreenShield",
                   method="gnome-dbus-send", floor=FLOOR, locked=saver_active(SAVER),
                   in_session="confirmed", in_session_method=True)


# Debian 12 has no GDM case: GDM 43 puts every user session of seat0 on a
# new VT, asked of the kernel's console (VT_OPENQRY on /dev/tty1), and
# names it as the session's tty, which logind refuses on a seat without VTs
# ("Seat has no VTs but VT number not 0"); no setting of it changes that.
# GDM 48 asks logind whether the seat has VTs, and takes none where not.
SHELL_43 = _shell("GNOME Shell 43", images.DESKTOPS12)
SHELL_48 = _shell("GNOME Shell 48", images.DESKTOPS13)


# The shell without a GPU, as gnome-session's unit starts it otherwise.
_HEADLESS = (("/etc/systemd/user/org.gnome.Shell@wayland.service.d/zarnu-rig.conf",
              "[Service]\nExecStart=\n"
              "ExecStart=/usr/bin/gnome-shell --headless --virtual-monitor 1280x800\n"),)


def _shell_gdm(label, image, manager, session, files=(), packages=()):
    """GNOME logged in by GDM into its session file `session`."""
    return Desktop(label=label, family="gnome", image=image,
                   packages=("gdm3", "gnome-session") + packages,
                   session_type="x11" if manager == GDM_X11 else "wayland",
                   display_manager=manager, session_name=session, system_files=files,
                   started="GNOME Shell started at", bus_name="org.gnome.Shell.ScreenShield",
                   method="gnome-dbus-send", floor=FLOOR, locked=saver_active(SAVER),
                   in_session="confirmed", in_session_method=True, login=True)


SHELL_48_GDM = _shell_gdm("GNOME 48, GDM, Wayland", images.LOGIN13, GDM_WAYLAND, "gnome",
                          _HEADLESS)
SHELL_48_GDM_X11 = _shell_gdm("GNOME 48, GDM, X11", images.GNOME_X13, GDM_X11, "gnome-xorg",
                              packages=("gnome-session-xsession",))
