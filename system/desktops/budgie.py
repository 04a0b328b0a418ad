"""Budgie, from its session file, and logged in by LightDM as its users are.
gnome-session starts gnome-screensaver from Budgie's autostart file. With GNOME Shell installed too, GNOME's settings
daemons ask for org.gnome.ScreenSaver first, the bus starts GNOME Shell's
stand-in for it, and gnome-screensaver quits: nothing locks."""

from dataclasses import replace

from desktops import images
from desktops.desktop import XDG_LOCK, Desktop, Start, saver_active
from desktops.display_managers import LIGHTDM
from desktops.gnome import FLOOR as GNOME_FLOOR
from desktops.gnome import SAVER


def _budgie(label, image):
    return Desktop(label=label, family="budgie", image=image,
                   packages=("budgie-core", "gnome-screensaver"), session_type="x11",
                   start=Start(session_file="/usr/share/xsessions/budgie-desktop.desktop"),
                   session_name="budgie-desktop", bus_name=SAVER, owner="gnome-screensaver",
                   method="gnome-dbus-send", floor=GNOME_FLOOR, locked=saver_active(SAVER))


BUDGIE_12 = _budgie("Budgie 10.7", images.GTK12)
BUDGIE_12_BESIDE_GNOME = replace(
    _budgie("Budgie 10.7 beside GNOME Shell", images.MIXED12),
    packages=("budgie-core", "gnome-screensaver", "gnome-shell", "gjs"),
    owner="gjs", process="gsd-power", method="xdg-screensaver", floor=XDG_LOCK, outcome="nothing")
BUDGIE_13 = _budgie("Budgie 10.9", images.GTK13)



def _budgie_lightdm(budgie):
    return replace(budgie, label=budgie.label + ", LightDM", start=None, display_manager=LIGHTDM,
                   in_session="confirmed", in_session_method=True, login=True)


BUDGIE_12_LIGHTDM = _budgie_lightdm(BUDGIE_12)
BUDGIE_13_LIGHTDM = _budgie_lightdm(BUDGIE_13)
