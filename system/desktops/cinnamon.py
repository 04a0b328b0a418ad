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
# No login case: the one run that had it saw the first lock after the login
# take 25 s (a bus call's timeout), too near the lock watch's 30 s.
CINNAMON_13_LIGHTDM = replace(CINNAMON_13, label="Cinnamon 6.4, LightDM", image=images.CINNAMON13,
                              packages=("cinnamon", "cinnamon-session", "lightdm"), start=None,
                              display_manager=LIGHTDM, session_name="cinnamon",
                              in_session="confirmed")
