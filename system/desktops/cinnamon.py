"""Cinnamon's screen saver on an X server of its own, locked through
xdg-screensaver; and Cinnamon's whole session as LightDM logs its user in."""

from dataclasses import replace

from desktops import images
from desktops.desktop import XDG_LOCK, Desktop, Start, saver_active
from desktops.display_managers import LIGHTDM


def _cinnamon(label, image):
    return Desktop(label=label, family="cinnamon", image=image,
                   packages=("cinnamon-screensaver", "cinnamon-common", "gir1.2-cvc-1.0",
                             "gir1.2-caribou-1.0"),
                   session_type="x11",
                   start=Start(x_server=True, command="cinnamon-screensaver --hold"),
                   bus_name="org.cinnamon.ScreenSaver", method="xdg-screensaver",
                   floor=XDG_LOCK, locked=saver_active("org.cinnamon.ScreenSaver"))


CINNAMON_12 = _cinnamon("Cinnamon", images.DESKTOPS12)
CINNAMON_13 = _cinnamon("Cinnamon 6.4", images.CLASSIC13)


def _cinnamon_lightdm(cinnamon, image):
    return replace(cinnamon, label=cinnamon.label + ", LightDM", image=image,
                   packages=("cinnamon", "cinnamon-session", "lightdm"), start=None,
                   display_manager=LIGHTDM, session_name="cinnamon", in_session="confirmed",
                   login=True)


CINNAMON_12_LIGHTDM = _cinnamon_lightdm(replace(CINNAMON_12, label="Cinnamon 5.6"),
                                        images.CINNAMON12)
# Now and then GNOME Shell's stand-in for org.gnome.ScreenSaver, which the
# bus starts for gnome-dbus-send, exits without taking its name; the bus
# holds the call and dbus-send waits its 25 s (bench/README.md), within the
# lock watch's 30 s.
CINNAMON_13_LIGHTDM = _cinnamon_lightdm(CINNAMON_13, images.CINNAMON13)
