"""KDE Plasma: kwin_wayland alone on a virtual output, and the whole session
as SDDM logs its user in (X11, and Wayland with kwin on a virtual output);
its screen locker asked over the user's bus (qdbus on Plasma 5, qdbus6 on
Plasma 6)."""

from dataclasses import replace

from desktops import images
from desktops.display_managers import SDDM
from desktops.desktop import Desktop, Start, saver_active

_LOCK = ("org.kde.screensaver", "/ScreenSaver", "Lock")
_OUTPUT = "--virtual --width 1280 --height 800 --socket wayland-zarnu"
# Otherwise it locks by itself after five idle minutes.
_NO_AUTOLOCK = ((".config/kscreenlockerrc", "[Daemon]\nAutolock=false\nLockOnResume=false\n"),)
_WAYLAND = (("XDG_SESSION_TYPE", "wayland"),)
# GetActive alone says true even when the greeter crashed.
_LOCKED = (saver_active("org.kde.screensaver") + " &&\n"
           '  pgrep -u "$(id -u)" -f kscreenlocker_greet >/dev/null')


def _plasma(label, family, image, packages, start, qdbus, method):
    return Desktop(label=label, family=family, image=image, packages=packages,
                   session_type="wayland", start=start, bus_name="org.kde.screensaver",
                   method=method, floor=(qdbus,) + _LOCK, locked=_LOCKED,
                   in_session="confirmed", in_session_method=True)


PLASMA_5 = _plasma(
    "KDE Plasma 5.27", "kde5", images.DESKTOPS12,
    ("kwin-wayland", "plasma-workspace", "libkscreenlocker5", "qtwayland5", "layer-shell-qt",
     "qdbus-qt5"),
    # Plasma 5's kwin_wayland carries cap_sys_resource, which this
    # machine's bounding set lacks: exec would fail. A plain copy runs.
    Start(files=_NO_AUTOLOCK, prepare='cp /usr/bin/kwin_wayland "$XDG_RUNTIME_DIR/kwin_wayland"',
          env=_WAYLAND, command=f'"$XDG_RUNTIME_DIR/kwin_wayland" {_OUTPUT}'),
    "qdbus", "kde-qdbus")

PLASMA_6 = _plasma(
    "KDE Plasma 6", "kde6", images.DESKTOPS13,
    ("kwin-wayland", "plasma-workspace", "qdbus-qt6", "layer-shell-qt"),
    Start(files=_NO_AUTOLOCK, env=_WAYLAND, command=f"/usr/bin/kwin_wayland {_OUTPUT}"),
    "qdbus6", "kde-qdbus6")

PLASMA_6_BROKER = replace(PLASMA_6, label="KDE Plasma 6 on dbus-broker", image=images.BROKER13,
                          in_session=None)


# Autolock off for every user: SDDM's sessions start from a fresh home.
_NO_AUTOLOCK_ANYONE = (("/etc/xdg/kscreenlockerrc", _NO_AUTOLOCK[0][1]),)
# kwin_wayland without a GPU, as Plasma's own unit starts it otherwise.
_KWIN_VIRTUAL = (("/etc/systemd/user/plasma-kwin_wayland.service.d/zarnu-rig.conf",
                  "[Service]\nExecStart=\nExecStart=/usr/bin/kwin_wayland_wrapper --xwayland "
                  "--virtual --width 1280 --height 800\n"),)


def _plasma_sddm(label, family, image, session, qdbus, method, files=()):
    """Plasma logged in by SDDM into its session file `session`."""
    return Desktop(label=label, family=family, image=image, packages=("sddm", "kwin-x11"),
                   session_type="wayland" if files else "x11", display_manager=SDDM,
                   session_name=session, system_files=_NO_AUTOLOCK_ANYONE + files,
                   bus_name="org.kde.screensaver", method=method, floor=(qdbus,) + _LOCK,
                   locked=_LOCKED, in_session="confirmed", in_session_method=True, login=True)


PLASMA_5_SDDM = _plasma_sddm("KDE Plasma 5.27, SDDM, X11", "kde5", images.LOGIN12, "plasma",
                             "qdbus", "kde-qdbus")
PLASMA_6_SDDM_X11 = _plasma_sddm("KDE Plasma 6, SDDM, X11", "kde6", images.LOGIN13, "plasmax11",
                                 "qdbus6", "kde-qdbus6")
PLASMA_6_SDDM = _plasma_sddm("KDE Plasma 6, SDDM, Wayland", "kde6", images.LOGIN13, "plasma",
                             "qdbus6", "kde-qdbus6", _KWIN_VIRTUAL)
