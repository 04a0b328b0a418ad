"""Xfce as Debian's task installs it, started by the real LightDM
(display_managers.py). On Debian 12 light-locker locks by asking LightDM, which
switches seat0 to its greeter; on Debian 13 xfce4-screensaver locks on
logind's Lock signal."""

from desktops import images
from desktops.display_managers import LIGHTDM
from desktops.desktop import LOGIND_LOCK, Desktop, saver_active
from desktops.gnome import FLOOR as GNOME_FLOOR

# LightDM locks by switching seat0 to its greeter.
_GREETER_ACTIVE = ('seat=$(loginctl show-seat seat0 -p ActiveSession --value 2>/dev/null)\n'
                   '[ -n "$seat" ] && [ "$(loginctl show-session "$seat" -p Class --value)" = greeter ]')

# light-locker takes its bus names a moment after it starts.
XFCE_12 = Desktop(
    label="Xfce 4.18, LightDM, light-locker", family="xfce-lightdm", image=images.GTK12,
    packages=("xfce4", "lightdm", "light-locker"), session_type="x11",
    display_manager=LIGHTDM, session_name="xfce",
    process="light-locker", bus_name="org.gnome.ScreenSaver", owner="light-locker",
    method="gnome-dbus-send", floor=GNOME_FLOOR, locked=_GREETER_ACTIVE, in_session="confirmed",
    login=True)

XFCE_13 = Desktop(
    label="Xfce 4.20, LightDM, xfce4-screensaver", family="xfce", image=images.GTK13,
    packages=("xfce4", "xfce4-screensaver", "lightdm"), session_type="x11",
    display_manager=LIGHTDM, session_name="xfce",
    bus_name="org.xfce.ScreenSaver", listens=("xfce4-screensaver",),
    method="loginctl", floor=LOGIND_LOCK, locked=saver_active("org.xfce.ScreenSaver"),
    in_session="confirmed", login=True)
