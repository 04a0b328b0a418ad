"""The real display managers on a test system, each as data: the file that
has it log the test user in at once into a session file's desktop, the PAM
services its sessions open, and its greeter's user. Started, it logs the user
in as it would on a real machine; its X servers are Xvfb (display-x.sh).

The machine has no screen, no VTs and no graphics device. LightDM is told not
to wait for a graphical seat; SDDM and GDM run on the login images, whose
seat0 logind calls graphical and whose /usr/bin/Xorg is Xvfb
(images.LOGIN_SETUP). Locking under LightDM is its own: light-locker asks
it, and it switches seat0 to its greeter.
"""

import os
import shutil
import time
from dataclasses import dataclass, replace

from machinery import session
from machinery.report import expect

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = "/run/zarnu-rig"


@dataclass(frozen=True)
class DisplayManager:
    name: str       # its unit, less ".service"
    files: tuple    # (path, text) that have it log the user in, given
                    # {user}, {session} and {shared}
    pam: tuple      # the PAM services its sessions open
    greeter: str    # the user its greeter runs as


LIGHTDM = DisplayManager(
    "lightdm", (("/etc/lightdm/lightdm.conf.d/zarnu-rig.conf",
                 "[LightDM]\nlogind-check-graphical=false\n\n"
                 "[Seat:*]\nxserver-command=sh {shared}/display-x.sh\nautologin-user={user}\n"
                 "autologin-user-timeout=0\nautologin-session={session}\n"),),
    ("lightdm", "lightdm-autologin", "lightdm-greeter"), "lightdm")
# Its X11 greeter's server stays X11 for a Wayland session too.
SDDM = DisplayManager(
    "sddm", (("/etc/sddm.conf.d/zarnu-rig.conf",
              "[General]\nDisplayServer=x11\n\n[Autologin]\nUser={user}\nSession={session}\n"
              "Relogin=false\n\n[X11]\nServerPath=/usr/bin/Xorg\n"),),
    ("sddm", "sddm-autologin", "sddm-greeter"), "sddm")
# GDM logs the user into the session AccountsService keeps for them; X11
# only once Wayland is off.
_GDM_ACCOUNT = ("/var/lib/AccountsService/users/{user}", "[User]\nSession={session}\n")
_GDM_DAEMON = "[daemon]\nAutomaticLoginEnable=true\nAutomaticLogin={user}\n"
GDM_WAYLAND = DisplayManager(
    "gdm", (("/etc/gdm3/daemon.conf", _GDM_DAEMON), _GDM_ACCOUNT),
    ("gdm-autologin", "gdm-password", "gdm-launch-environment"), "Debian-gdm")
GDM_X11 = replace(GDM_WAYLAND, files=(("/etc/gdm3/daemon.conf",
                                       _GDM_DAEMON + "WaylandEnable=false\n"), _GDM_ACCOUNT))

# Display managers give every session XDG_VTNR, the VT they would have given
# its X server; logind refuses a VT number on a seat without VTs, and
# pam_systemd would then leave the session out of logind. pam_env removes it
# first; optional, since a display manager without VTs (SDDM 0.21) sets none,
# and Debian 13's pam_env fails a removal of what is not there.
NO_VT = "XDG_VTNR DEFAULT= OVERRIDE=\n"
PAM_LINE = f"session optional pam_env.so readenv=0 conffile={SHARED}/no-vt.conf"


def _write(system, path, text):
    os.makedirs(system.path(os.path.dirname(path)), exist_ok=True)
    with open(system.path(path), "w") as f:
        f.write(text)


def start(system, manager, session_name, files=()):
    """Starts the display manager, which logs the user in; `files` (path,
    text) are written into the system first. Returns the session id."""
    shutil.copy(os.path.join(HERE, "display-x.sh"), system.share)
    with open(os.path.join(system.share, "no-vt.conf"), "w") as f:
        f.write(NO_VT)
    names = {"shared": SHARED, "user": session.USER, "session": session_name}
    for path, text in manager.files:
        _write(system, path.format(**names), text.format(**names))
    for path, text in files:
        _write(system, path, text)
    for name in manager.pam:
        with open(system.path(f"/etc/pam.d/{name}")) as f:
            text = f.read()
        if PAM_LINE not in text:
            # First of the session modules, before pam_systemd.
            _write(system, f"/etc/pam.d/{name}", PAM_LINE + "\n" + text)
    # The rig masks every display manager; this one is the case's.
    system.run("rm", "-f", f"/etc/systemd/system/{manager.name}.service")
    system.run("systemctl", "daemon-reload")
    before = set(session.sessions(system))
    system.run("systemctl", "start", f"{manager.name}.service")
    deadline = time.monotonic() + 40
    while time.monotonic() < deadline:
        for sid in set(session.sessions(system)) - before:
            props = session.properties(system, sid)
            if props.get("Name") == session.USER and props.get("State") == "active" and \
                    props.get("Class") == "user":
                return sid
        time.sleep(0.2)
    expect(False, f"{manager.name} logged nobody in: " +
           system.run("journalctl", "-o", "cat", "-n", "30", "-u", f"{manager.name}.service",
                      check=False).stdout)


def stop(system, manager):
    """Ends the display manager, its X servers and its greeter's session at
    once: with its greeter up, it may take longer to stop than the case may
    wait."""
    unit = f"{manager.name}.service"
    system.run("systemctl", "kill", "--signal=SIGKILL", unit, check=False)
    system.run("systemctl", "stop", unit, check=False)
    system.run("loginctl", "terminate-user", manager.greeter, check=False)
