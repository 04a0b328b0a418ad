"""The desktops whose screen lockers check-system locks by one datagram, per
release, in the order they run: one module per family, each desktop one
value (desktop.Desktop). A desktop is added in one place: its value in its
family's module, and its place in DESKTOPS below; its image's packages, its
session's start and its lock watch follow from it."""

from desktops import budgie, cinnamon, gnome, kde, lock_monitor, mate, wlroots, xfce, xscreensaver

DESKTOPS = {
    12: [
        kde.PLASMA_5, gnome.SHELL_43, mate.MATE_12, cinnamon.CINNAMON_12,
        xscreensaver.XSCREENSAVER_12, mate.MATE_12_SEATLESS, xfce.XFCE_12, budgie.BUDGIE_12,
        wlroots.SWAY_17_IDLE, wlroots.SWAY_17, wlroots.SWAY_17_CONSOLE, lock_monitor.MONITOR_12,
        budgie.BUDGIE_12_BESIDE_GNOME, xscreensaver.LXQT_12, kde.PLASMA_5_SDDM,
        budgie.BUDGIE_12_LIGHTDM, mate.MATE_12_LIGHTDM, cinnamon.CINNAMON_12_LIGHTDM,
        xscreensaver.LXQT_12_SDDM,
    ],
    13: [
        kde.PLASMA_6, gnome.SHELL_48, mate.MATE_13, cinnamon.CINNAMON_13, xfce.XFCE_13,
        budgie.BUDGIE_13, wlroots.SWAY_110_IDLE, wlroots.SWAY_110, wlroots.SWAY_110_CONSOLE,
        lock_monitor.MONITOR_13, wlroots.LABWC_08_IDLE, wlroots.LABWC_08_CONSOLE,
        xscreensaver.LXQT_13,
        kde.PLASMA_6_BROKER, wlroots.SWAY_110_BROKER, kde.PLASMA_6_SDDM_X11, kde.PLASMA_6_SDDM,
        gnome.SHELL_48_GDM, gnome.SHELL_48_GDM_X11, budgie.BUDGIE_13_LIGHTDM,
        mate.MATE_13_LIGHTDM, cinnamon.CINNAMON_13_LIGHTDM, xscreensaver.LXQT_13_SDDM,
    ],
}


def packages(image):
    """The image's package list: its own first, then its desktops' in the
    catalogue's order, less what lies under it, then what they share."""
    below = set()
    for base in image.under:
        below.update(packages(base))
    out = list(image.first)
    for desktop in DESKTOPS[image.release]:
        if desktop.image == image:
            out += [p for p in desktop.packages
                    if p not in below and p not in out and p not in image.last]
    return out + [p for p in image.last if p not in out]


def chosen(release, words=None):
    """The release's desktops, or those that any of `words` names: a
    family's word, an image's name or a word of the label."""
    return [d for d in DESKTOPS[release] if not words or any(
        word in (d.family, d.image.name) or word.lower() in d.label.lower() for word in words)]
