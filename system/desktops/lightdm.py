"""The real LightDM on a test system, as Debian's Xfce task installs it:
autologin of the test user into a session file's desktop, on Xvfb. Locking
there is LightDM's: light-locker asks it, and it switches seat0 to its
greeter, so the seat's active session is the judge."""

import os
import shutil
import time

from machinery import session
from machinery.report import expect

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = "/run/zarnu-rig"

# The machine has no screen, no VTs and no graphics device: LightDM must not
# wait for a graphical seat, and its X servers are Xvfb (lightdm-x.sh).
CONFIG = """[LightDM]
logind-check-graphical=false

[Seat:*]
xserver-command=sh {shared}/lightdm-x.sh
autologin-user={user}
autologin-user-timeout=0
autologin-session={session}
"""

# LightDM gives every session XDG_VTNR=7, the VT it would have given its X
# server; logind refuses a VT number on a seat without VTs, and pam_systemd
# would then leave the session out of logind. pam_env removes it first.
NO_VT = "XDG_VTNR DEFAULT= OVERRIDE=\n"
PAM_LINE = f"session required pam_env.so readenv=0 conffile={SHARED}/lightdm-no-vt.conf"


def start(system, session_name):
    """Starts LightDM, which logs the user in; returns the session id."""
    shutil.copy(os.path.join(HERE, "lightdm-x.sh"), system.share)
    with open(os.path.join(system.share, "lightdm-no-vt.conf"), "w") as f:
        f.write(NO_VT)
    os.makedirs(system.path("/etc/lightdm/lightdm.conf.d"), exist_ok=True)
    with open(system.path("/etc/lightdm/lightdm.conf.d/zarnu-rig.conf"), "w") as f:
        f.write(CONFIG.format(shared=SHARED, user=session.USER, session=session_name))
    for name in ("lightdm", "lightdm-autologin", "lightdm-greeter"):
        with open(system.path(f"/etc/pam.d/{name}")) as f:
            text = f.read()
        if PAM_LINE not in text:
            # First of the session modules, before pam_systemd.
            with open(system.path(f"/etc/pam.d/{name}"), "w") as f:
                f.write(PAM_LINE + "\n" + text)
    # The rig masks every display manager; this one is the case's.
    system.run("rm", "-f", "/etc/systemd/system/lightdm.service")
    system.run("systemctl", "daemon-reload")
    before = set(session.sessions(system))
    system.run("systemctl", "start", "lightdm.service")
    deadline = time.monotonic() + 40
    while time.monotonic() < deadline:
        for sid in set(session.sessions(system)) - before:
            props = session.properties(system, sid)
            if props.get("Name") == session.USER and props.get("State") == "active" and \
                    props.get("Class") == "user":
                return sid
        time.sleep(0.2)
    expect(False, "LightDM logged nobody in: " +
           system.run("journalctl", "-o", "cat", "-n", "30", "-u", "lightdm.service",
                      check=False).stdout)


def stop(system):
    """Ends LightDM, its X servers and its greeter's session at once: with its
    greeter up, LightDM may take longer to stop than the case may wait."""
    system.run("systemctl", "kill", "--signal=SIGKILL", "lightdm.service", check=False)
    system.run("systemctl", "stop", "lightdm.service", check=False)
    system.run("loginctl", "terminate-user", "lightdm", check=False)
