"""MATE's screen saver on an X server of its own, locked through
xdg-screensaver; once on seat0, once in a session without a seat, as a
remote desktop makes one; and MATE's whole session as LightDM logs its user
in, mate-session starting the screen saver."""

from dataclasses import replace

from desktops import images
from desktops.desktop import XDG_LOCK, Desktop, Start, saver_active
from desktops.display_managers import LIGHTDM


def _mate(label, image):
    return Desktop(label=label, family="mate", image=image, packages=("mate-screensaver",),
                   session_type="x11",
                   start=Start(x_server=True, command="mate-screensaver --no-daemon"),
                   bus_name="org.mate.ScreenSaver", method="xdg-screensaver", floor=XDG_LOCK,
                   locked=saver_active("org.mate.ScreenSaver"), in_session="confirmed")


MATE_12 = _mate("MATE", images.DESKTOPS12)
MATE_12_SEATLESS = replace(MATE_12, label="MATE, session without a seat", seat=False,
                           in_session=None)
MATE_13 = _mate("MATE 1.26", images.CLASSIC13)


def _mate_lightdm(mate, image):
    return replace(mate, label=mate.label + ", LightDM", image=image,
                   packages=("mate-desktop-environment-core", "lightdm"), start=None,
                   display_manager=LIGHTDM, session_name="mate", login=True)


MATE_12_LIGHTDM = _mate_lightdm(replace(MATE_12, label="MATE 1.26"), images.MATE12)
MATE_13_LIGHTDM = _mate_lightdm(MATE_13, images.MATE13)
