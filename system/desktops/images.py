"""The layer images the desktops run on. Desktops share one where none
starts another's locker: no autostart file, no bus-activatable screen saver
of the others'. Each image's packages follow from its desktops (see
desktop.Image); the image says only what they share, and what it is
besides."""

from desktops.desktop import Image

# What the X11 desktops and the rig's facts share: an X server, xdg-utils
# (the service's xdg-screensaver method), xprop and friends.
_X = ("xvfb", "xdg-utils", "x11-utils")

DESKTOPS12 = Image("desktops12", 12, last=_X)
# What the display managers that want a graphical seat (SDDM, GDM) need on a
# machine without graphics devices: a seat0 that logind calls graphical,
# which it does for a device its udev database tags for the seat before it
# enumerates (no udevd runs: tmpfiles writes the database at boot), and X
# servers that are Xvfb at the path GDM runs (/usr/bin/Xorg), diverted as a
# local change would be. And the locale file an installed system has, which
# their PAM services read (Debian 13's root has none).
_SEAT = ("f /run/udev/data/c1:3 0644 - - - I:1\\nG:seat\\nQ:seat\\nG:master-of-seat\\n"
         "Q:master-of-seat\\n",
         "f /run/udev/tags/seat/c1:3 0644", "f /run/udev/tags/master-of-seat/c1:3 0644")
LOGIN_SETUP = ("printf '%s\\n' " + " ".join(f"'{line}'" for line in _SEAT) +
               " >/etc/tmpfiles.d/zarnu-rig-seat.conf && "
               "dpkg-divert --quiet --local --rename --add /usr/bin/Xorg && "
               "printf '#!/bin/sh\\nexec sh /run/zarnu-rig/display-x.sh \"$@\"\\n' >/usr/bin/Xorg && "
               "chmod 755 /usr/bin/Xorg && "
               "{ [ -e /etc/default/locale ] || echo LANG=C.UTF-8 >/etc/default/locale; }")
# The desktops logged in by SDDM and GDM, over the image of their bare
# programs.
LOGIN12 = Image("login12", 12, under=(DESKTOPS12,), setup=LOGIN_SETUP)
# Xfce as Debian's task installs it (xfce4, LightDM, light-locker),
# budgie-core (budgie-desktop pulls network-manager in), sway.
GTK12 = Image("gtk12", 12, last=_X)
# The same machine with GNOME Shell installed beside Budgie.
MIXED12 = Image("mixed12", 12, under=(GTK12,))
# Xfce's session autostarts xscreensaver where it is installed: apart.
LXQT12 = Image("lxqt12", 12, last=_X)
# LXQt as Debian's task installs it: with SDDM, over the image of its bare
# session.
LXQT_SDDM12 = Image("lxqtsddm12", 12, under=(LXQT12,), setup=LOGIN_SETUP)
# MATE's and Cinnamon's whole sessions under LightDM, each apart: each
# autostarts its own screen saver.
MATE12 = Image("mate12", 12, under=(DESKTOPS12,))
CINNAMON12 = Image("cinnamon12", 12, under=(DESKTOPS12,))
DESKTOPS13 = Image("desktops13", 13, last=("xdg-utils",))
LOGIN13 = Image("login13", 13, under=(DESKTOPS13,), last=("xvfb",), setup=LOGIN_SETUP)
CLASSIC13 = Image("classic13", 13, under=(DESKTOPS13,), last=_X)
GTK13 = Image("gtk13", 13, last=_X)
# MATE's whole session under LightDM, over its screen saver's image.
MATE13 = Image("mate13", 13, under=(CLASSIC13,))
# Cinnamon's the same, apart: each session autostarts its own screen saver.
CINNAMON13 = Image("cinnamon13", 13, under=(CLASSIC13,))
LXQT13 = Image("lxqt13", 13, last=_X)
LXQT_SDDM13 = Image("lxqtsddm13", 13, under=(LXQT13,), setup=LOGIN_SETUP)
# GNOME on Xorg is a package of its own on Debian 13: over the login image.
GNOME_X13 = Image("gnomex13", 13, under=(LOGIN13,))
# dbus-broker as the system bus and every user's bus, as Fedora and Arch
# have it: enabled as Debian's package says to.
BROKER13 = Image("broker13", 13, under=(DESKTOPS13,), first=("dbus-broker",),
                 setup="systemctl enable dbus-broker.service && "
                 "systemctl --global enable dbus-broker.service")
