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
# Xfce as Debian's task installs it (xfce4, LightDM, light-locker),
# budgie-core (budgie-desktop pulls network-manager in), sway.
GTK12 = Image("gtk12", 12, last=_X)
# The same machine with GNOME Shell installed beside Budgie.
MIXED12 = Image("mixed12", 12, under=(GTK12,))
# Xfce's session autostarts xscreensaver where it is installed: apart.
LXQT12 = Image("lxqt12", 12, last=_X)
DESKTOPS13 = Image("desktops13", 13, last=("xdg-utils",))
CLASSIC13 = Image("classic13", 13, under=(DESKTOPS13,), last=_X)
GTK13 = Image("gtk13", 13, last=_X)
LXQT13 = Image("lxqt13", 13, last=_X)
# dbus-broker as the system bus and every user's bus, as Fedora and Arch
# have it: enabled as Debian's package says to.
BROKER13 = Image("broker13", 13, under=(DESKTOPS13,), first=("dbus-broker",),
                 setup="systemctl enable dbus-broker.service && "
                 "systemctl --global enable dbus-broker.service")
