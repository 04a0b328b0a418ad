"""The desktops whose screen lockers check-system locks by one datagram, per
release, with the layer images they run on; the run over them, and the
tables it prints. Each case is in lockcase.py."""

import os
import time

import insession
import lockcase
import lockfacts
import roots


class Desktop:
    def __init__(self, kind, label, session_type, bus_name, method, floor, image, seat=True,
                 dm=None, started=None, name=None, process=None, owner=None, listens=(),
                 outcome="locked", confirmation="confirmed", in_session=None):
        self.kind = kind                  # desktop.sh and lockwatch.sh's word for it
        self.label = label
        self.session_type = session_type
        self.bus_name = bus_name          # owned once the locker is up; None: ask the X server
        self.method = method              # the service's record names this method
        self.floor = floor                # that method's command, as its user would run it
        self.image = image                # the layer images it runs on (IMAGES)
        self.seat = seat
        self.dm = dm                      # "gdm": GNOME Shell locks only with one; "lightdm"
        self.started = started            # a journal message the locker writes once it is up
        self.name = name                  # its session file's name, XDG_SESSION_DESKTOP
        self.process = process            # a process of the user's that shows it is up
        self.owner = owner                # the program that owns bus_name once it is up
        # The programs that ask for logind's Lock signal once they are up: a
        # Lock sent before would reach nothing.
        self.listens = listens
        # "locked", or "nothing": no program takes the lock, and the service
        # must say it is not confirmed.
        self.outcome = outcome
        # What the service must say after a lock that its method can't
        # prove: "confirmed" (nothing), or "unavailable" where it can't read
        # the sign (dbus-broker lists no match rules).
        self.confirmation = confirmation
        # The same with the service inside the session (insession.py), where
        # only root's view of the system bus's match rules is out of reach.
        # None: not run in the session.
        self.in_session = in_session


def _dbus_send(dest, path, method):
    return ["dbus-send", "--session", "--print-reply", "--type=method_call", f"--dest={dest}", path,
            method]


KDE_QDBUS = ["org.kde.screensaver", "/ScreenSaver", "Lock"]
GNOME = _dbus_send("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.Lock")
LOGINCTL = ["loginctl", "lock-session"]
# The service's step for every session, when it finds no graphical one.
LOCK_ALL = ["loginctl", "lock-sessions"]
XDG = ["xdg-screensaver", "lock"]
# org.gnome.ScreenSaver itself is started on demand by the bus; the shell's
# own name shows that its lock screen is there.
GNOME_SHIELD = "org.gnome.Shell.ScreenShield"


def _gnome(label, image):
    # GNOME Shell locks only with a display manager, and only once started.
    return Desktop("gnome", label, "wayland", GNOME_SHIELD, "gnome-dbus-send", GNOME, image,
                   dm="gdm", started="GNOME Shell started at", in_session="confirmed")


def _budgie(label, image, mixed=False):
    # gnome-session starts gnome-screensaver from Budgie's autostart file. With
    # GNOME Shell installed too, GNOME's settings daemons ask for
    # org.gnome.ScreenSaver first, the bus starts GNOME Shell's stand-in for
    # it, and gnome-screensaver quits: nothing locks.
    if mixed:
        return Desktop("budgie", label, "x11", "org.gnome.ScreenSaver", "xdg-screensaver", XDG,
                       image, name="budgie-desktop", owner="gjs", process="gsd-power",
                       outcome="nothing")
    return Desktop("budgie", label, "x11", "org.gnome.ScreenSaver", "gnome-dbus-send", GNOME,
                   image, name="budgie-desktop", owner="gnome-screensaver")


def _sway(label, image, idle=True, confirmation="confirmed", in_session=None):
    if idle:
        return Desktop("sway-idle", label, "wayland", None, "loginctl", LOGINCTL, image,
                       name="sway", process="swayidle", listens=("swayidle",),
                       confirmation=confirmation, in_session=in_session)
    return Desktop("sway", label, "wayland", None, "loginctl", LOGINCTL, image, name="sway",
                   process="swaybar", outcome="nothing")


def _sway_from_console(label, image):
    # sway started from a console login: logind's Type stays tty, so the
    # service finds no graphical session and locks every session; swayidle's
    # rule, at seat0, confirms it.
    return Desktop("sway-idle", label, "tty", None, lockcase.ALL_SESSIONS, LOCK_ALL, image,
                   name="sway", process="swayidle", listens=("swayidle",))


def _ssh_monitor(label, image):
    # No graphical session at all: only a seatless text login (as SSH
    # makes one) whose user listens for logind's Lock and locks nothing.
    return Desktop("monitor", label, "tty", None, lockcase.ALL_SESSIONS, LOCK_ALL, image,
                   seat=False, process="dbus-monitor", listens=("dbus-monitor",),
                   outcome="nothing")


def _lxqt(label, image):
    # xscreensaver as Debian ships its preferences blanks on logind's Lock;
    # lxqt-session, which listens for it too, then has it lock.
    return Desktop("lxqt", label, "x11", None, "loginctl", LOGINCTL, image, name="lxqt",
                   listens=("lxqt-session", "xscreensaver-systemd"))


# The layer images: name -> (release, packages (None: roots.DESKTOPS), the
# images it lies over[, a shell command run there after the packages]).
# Desktops share one where none starts another's locker: no autostart file,
# no bus-activatable screen saver of the others'.
_X = ["xvfb", "xdg-utils", "x11-utils"]
_CINNAMON = ["cinnamon-screensaver", "cinnamon-common", "gir1.2-cvc-1.0", "gir1.2-caribou-1.0"]
IMAGES = {
    "desktops12": (12, None, ()),
    # Xfce as Debian's task installs it (xfce4, LightDM, light-locker),
    # budgie-core (budgie-desktop pulls network-manager in), sway.
    "gtk12": (12, ["xfce4", "lightdm", "light-locker", "budgie-core", "gnome-screensaver", "sway",
                   "swayidle", "swaylock"] + _X, ()),
    # The same machine with GNOME Shell installed beside Budgie.
    "mixed12": (12, ["gnome-shell", "gjs"], ("gtk12",)),
    # Xfce's session autostarts xscreensaver where it is installed: apart.
    "lxqt12": (12, ["lxqt-core", "xscreensaver", "xfwm4"] + _X, ()),
    "desktops13": (13, None, ()),
    "classic13": (13, ["mate-screensaver"] + _CINNAMON + _X, ("desktops13",)),
    "gtk13": (13, ["xfce4", "xfce4-screensaver", "lightdm", "budgie-core", "gnome-screensaver",
                   "sway", "swayidle", "swaylock", "labwc"] + _X, ()),
    "lxqt13": (13, ["lxqt-core", "xscreensaver", "xfwm4"] + _X, ()),
    # dbus-broker as the system bus and every user's bus, as Fedora and Arch
    # have it: enabled as Debian's package says to.
    "broker13": (13, ["dbus-broker", "sway", "swayidle", "swaylock"], ("desktops13",),
                 "systemctl enable dbus-broker.service && "
                 "systemctl --global enable dbus-broker.service"),
}

DESKTOPS = {
    12: [
        Desktop("kde5", "KDE Plasma 5.27", "wayland", "org.kde.screensaver", "kde-qdbus",
                ["qdbus"] + KDE_QDBUS, "desktops12", in_session="confirmed"),
        _gnome("GNOME Shell 43", "desktops12"),
        Desktop("mate", "MATE", "x11", "org.mate.ScreenSaver", "xdg-screensaver", XDG,
                "desktops12", in_session="confirmed"),
        Desktop("cinnamon", "Cinnamon", "x11", "org.cinnamon.ScreenSaver", "xdg-screensaver", XDG,
                "desktops12"),
        Desktop("xscreensaver", "xscreensaver", "x11", None, "loginctl", LOGINCTL, "desktops12",
                listens=("xscreensaver-systemd",)),
        Desktop("mate", "MATE, session without a seat", "x11", "org.mate.ScreenSaver",
                "xdg-screensaver", XDG, "desktops12", seat=False),
        # light-locker takes its bus names a moment after it starts.
        Desktop("xfce-lightdm", "Xfce 4.18, LightDM, light-locker", "x11", "org.gnome.ScreenSaver",
                "gnome-dbus-send", GNOME, "gtk12", dm="lightdm", name="xfce",
                process="light-locker", owner="light-locker", in_session="confirmed"),
        _budgie("Budgie 10.7", "gtk12"),
        # Inside the session only swayidle's rule on the system bus shows
        # the lock, and only root may list the bus's rules.
        _sway("sway 1.7, swayidle", "gtk12", in_session="unavailable"),
        _sway("sway 1.7 without swayidle", "gtk12", idle=False),
        _sway_from_console("sway 1.7, swayidle, from a console login (session Type tty)", "gtk12"),
        _ssh_monitor("a machine with no graphical session, only another user's SSH login "
                     "running a Lock monitor", "gtk12"),
        _budgie("Budgie 10.7 beside GNOME Shell", "mixed12", mixed=True),
        _lxqt("LXQt 1.2, xscreensaver", "lxqt12"),
    ],
    13: [
        Desktop("kde6", "KDE Plasma 6", "wayland", "org.kde.screensaver", "kde-qdbus6",
                ["qdbus6"] + KDE_QDBUS, "desktops13", in_session="confirmed"),
        _gnome("GNOME Shell 48", "desktops13"),
        Desktop("mate", "MATE 1.26", "x11", "org.mate.ScreenSaver", "xdg-screensaver", XDG,
                "classic13", in_session="confirmed"),
        Desktop("cinnamon", "Cinnamon 6.4", "x11", "org.cinnamon.ScreenSaver", "xdg-screensaver",
                XDG, "classic13"),
        Desktop("xfce", "Xfce 4.20, LightDM, xfce4-screensaver", "x11", "org.xfce.ScreenSaver",
                "loginctl", LOGINCTL, "gtk13", dm="lightdm", name="xfce",
                listens=("xfce4-screensaver",), in_session="confirmed"),
        _budgie("Budgie 10.9", "gtk13"),
        # Inside the session only swayidle's rule on the system bus shows
        # the lock, and only root may list the bus's rules.
        _sway("sway 1.10, swayidle", "gtk13", in_session="unavailable"),
        _sway("sway 1.10 without swayidle", "gtk13", idle=False),
        _sway_from_console("sway 1.10, swayidle, from a console login (session Type tty)",
                           "gtk13"),
        _ssh_monitor("a machine with no graphical session, only another user's SSH login "
                     "running a Lock monitor", "gtk13"),
        Desktop("labwc-idle", "labwc 0.8, swayidle", "wayland", None, "loginctl", LOGINCTL, "gtk13",
                name="labwc", process="swayidle", listens=("swayidle",)),
        _lxqt("LXQt 2.1, xscreensaver", "lxqt13"),
        Desktop("kde6", "KDE Plasma 6 on dbus-broker", "wayland", "org.kde.screensaver",
                "kde-qdbus6", ["qdbus6"] + KDE_QDBUS, "broker13"),
        # dbus-broker refuses everyone the bus's match rules, and swayidle
        # sets no LockedHint: the service can't tell, and must say so.
        _sway("sway 1.10, swayidle, on dbus-broker: confirmation unavailable", "broker13",
              confirmation="unavailable"),
    ],
}


def image_stack(name, lower):
    """The image files a system of the image `name` boots with, topmost first,
    each built (once) over the ones under it; and the seconds each build took."""
    release, packages, under, *setup = IMAGES[name]
    files, built = [], {}
    for base in under:
        more, took = image_stack(base, lower)
        files += more
        built.update(took)
    image = os.path.join(roots.CACHE, f"{name}.img")
    began = time.monotonic()
    stamp = image + ".stamp"
    before = os.path.exists(stamp) and os.path.getmtime(stamp)
    roots.desktop_layer(release, lower, image, packages, files, *setup)
    if not before or os.path.getmtime(stamp) != before:
        built[name] = time.monotonic() - began
    return [image] + files, built


def run(report, release, lower, boot, rounds, only=None, in_session_only=False):
    """Every desktop of the release, one system per image they run on; then,
    on the same system, those with an in-session case with the service inside
    their session (insession.py), and the power checks once per release.
    in_session_only: only the in-session checks."""
    label = f"debian{release}"
    chosen = [d for d in DESKTOPS[release] if not only or any(
        word in (d.kind, d.image) or word.lower() in d.label.lower() for word in only)]
    if in_session_only:
        chosen = [d for d in chosen if d.in_session]
    # The user unit's own checks and its power: once per release, unless
    # only some desktops' lock checks were asked for.
    power = in_session_only or not only
    for name in dict.fromkeys(d.image for d in chosen):
        stack, built = image_stack(name, lower)
        for image, took in built.items():
            size = os.stat(os.path.join(roots.CACHE, image + ".img")).st_blocks * 512
            report.figure(f"image {image}: built", f"{took:.0f} s, {size / 1e9:.1f} GB")
        system = boot(report, f"{label}-{name}", ":".join(stack))
        if not system:
            continue
        lockcase.prepare(system)
        ways = lockfacts.stats_ways(system)
        report.figure(f"{system.name}: Debug.Stats.GetAllMatchRules as root",
                      ", ".join(f"{k} {'works' if v else 'refused'}" for k, v in ways.items()))
        for desktop in (d for d in chosen if d.image == name and not in_session_only):
            verb = "locks" if desktop.outcome != "nothing" else \
                "to nothing that locks is not confirmed on"
            report.check(f"{label}: one datagram {verb} {desktop.label}", lockcase.case, system,
                         report, desktop, rounds)
            if report.facts and report.facts[-1][1] is desktop:
                print("  facts " + fact_row(*report.facts[-1]), flush=True)
        inside = [d for d in chosen if d.image == name and d.in_session]
        if inside or (power and in_session_only):
            insession.run(report, system, label, inside, power)
            power = False
        system.stop()


def print_latency(report):
    if report.in_session:
        print("\nlock latency, the service inside the session (one round):")
        print("| system | desktop | method | datagram to locked | in the service |")
        print("|---|---|---|---|---|")
        for row in report.in_session:
            print("| " + " | ".join(row[:3]) + f" | {row[3]} ms | {row[4]} ms |")
    if not report.latency:
        return
    print("\nlock latency (medians):")
    print("| system | desktop | method | datagram to locked | in the service | floor | rounds "
          "| failed first |")
    print("|---|---|---|---|---|---|---|---|")
    for row in report.latency:
        print("| " + " | ".join(str(v) for v in row[:3]) +
              f" | {row[3]} ms | {row[4]} ms | {row[5]} ms | {row[6]} | {row[7]} |")


FACTS_HEADER = ("| system | desktop | record | LockedHint after locked; session State "
                "| screen savers: GetActive before → after | activatable | xdg-screensaver status "
                "| Lock listeners (system bus) |")


def fact_row(name, desktop, f):
    """What confirms a lock: LockedHint, the screen savers' GetActive, who
    listens for logind's Lock, what xdg-screensaver makes of the session."""
    if "hint delay" in f:
        delay = f["hint delay"]
        hint = "never within 3 s" if delay is None else f"yes, {delay * 1000:.0f} ms"
    else:
        hint = f"{f.get('hint', '?')} → {f.get('hint after', '?')} (nothing locked)"
    before, after = f.get("savers", {}), f.get("after", {})
    states = ", ".join(f"{n}: {before.get(n, '-')} → {after.get(n, '-')}"
                       for n in dict.fromkeys(list(before) + list(after))) or "none"
    if "after at" in f:
        states += f" ({f['after at'] * 1000:.0f} ms after locked)"
    hint += f"; session {f.get('state after', '?')}"
    record = f.get("record", "")
    if f.get("warned"):
        record += f", then WARN {f['warned']}"
    return (f"| {name} | {desktop.label} | {record} | {hint} | {states} | "
            f"{', '.join(f.get('activatable', [])) or 'none'} | {f.get('xdg', '')} | "
            f"{lockfacts.describe_listeners(f.get('listeners'))} |")


def print_facts(report):
    if report.facts:
        print("\nlock facts (first round):\n" + FACTS_HEADER + "\n" + "|---" * 8 + "|")
        for row in report.facts:
            print(fact_row(*row))
