"""A test user's real logind session inside a test system, programs run
as that user on the user's own session bus (/run/user/UID/bus), and the
user's end. Functions only, one test user per system; not thread-safe."""

import time

USER = "zarnutest"
UID = 1500


def bus_env(uid=UID):
    return [f"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/{uid}/bus",
            f"XDG_RUNTIME_DIR=/run/user/{uid}"]


def add_user(system):
    if system.run("id", USER, check=False).returncode != 0:
        system.run("useradd", "--create-home", "--uid", str(UID), "--shell", "/bin/bash", USER)


def open_session(system, unit, session_type="x11", seat=True, timeout=30,
                 command="exec sleep infinity", desktop=None):
    """Logs the user in through PAM and pam_systemd, as a display manager
    would (seat0) or as a remote desktop does (no seat), and runs command as
    the session's program; returns the session id once logind calls it
    active and the user's bus is up. desktop: its XDG_SESSION_DESKTOP."""
    before = set(sessions(system))
    env = [f"XDG_SESSION_TYPE={session_type}", "XDG_SESSION_CLASS=user"]
    if desktop:
        env.append(f"XDG_SESSION_DESKTOP={desktop}")
    if seat:
        env.append("XDG_SEAT=seat0")
    argv = ["systemd-run", "--quiet", f"--unit={unit}"]
    for e in env:
        argv += ["-E", e]
    system.run(*argv, "su", "-l", USER, "-c", command)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for sid in set(sessions(system)) - before:
            props = properties(system, sid)
            if props.get("State") == "active" and props.get("Class") == "user" and \
                    system.run("test", "-S", f"/run/user/{UID}/bus", check=False).returncode == 0:
                return sid
        time.sleep(0.2)
    states = ", ".join(f"{sid} {properties(system, sid).get('State', '?')}"
                       for sid in sessions(system))
    raise RuntimeError(f"no active session for {USER}; sessions: {states or 'none'}")


def sessions(system):
    out = system.run("loginctl", "list-sessions", "--no-legend", check=False).stdout
    return [line.split()[0] for line in out.splitlines() if line.split()]


def properties(system, sid):
    out = system.run("loginctl", "show-session", sid, check=False).stdout
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def _as_user(*options):
    """systemd-run with `options`, running as the user on the user's bus."""
    command = ["systemd-run", "--quiet", *options, f"--uid={UID}", f"--gid={UID}"]
    for e in bus_env():
        command += ["-E", e]
    return command


def run_as_user(system, *argv, check=True, timeout=30):
    """Runs argv as the user, on the user's bus, and waits for it."""
    return system.run(*_as_user("--wait", "--pipe"), *argv, check=check, timeout=timeout)


def start_as_user(system, unit, *argv, output=None):
    """Starts argv as the user, on the user's bus, as a unit of its own."""
    options = [f"--unit={unit}"] + ([f"--property=StandardOutput=file:{output}"] if output else [])
    system.run(*_as_user(*options), *argv)


def name_owned(system, name, system_bus=False, owner=None):
    """Whether `name` has an owner on the user's bus, or on the system bus;
    with owner, whether that program (its process name) owns it."""
    ask = ["dbus-send", "--system" if system_bus else "--session", "--print-reply",
           "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
           "org.freedesktop.DBus.NameHasOwner", f"string:{name}"]
    if owner:
        ask[-2:] = ["org.freedesktop.DBus.GetConnectionUnixProcessID", f"string:{name}"]
    out = system.run(*ask, check=False) if system_bus else run_as_user(system, *ask, check=False)
    if not owner:
        return "boolean true" in out.stdout
    pid = out.stdout.split()[-1] if "uint32" in out.stdout else ""
    # The kernel keeps 15 characters of a process name.
    return bool(pid) and system.run("ps", "-o", "comm=", "-p", pid,
                                    check=False).stdout.strip() == owner[:15]


def wait_for_name(system, name, timeout=20, system_bus=False):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if name_owned(system, name, system_bus):
            return True
        time.sleep(0.1)
    return False


def end_user(system, unit):
    """Ends the user's sessions, their unit and the user's manager. A user
    still there 10 s after SIGTERM (LXQt's session at times stays "closing"
    far longer) gets SIGKILL: the next session would not become active
    beside a closing one."""
    system.run("loginctl", "terminate-user", USER, check=False)
    system.run("systemctl", "stop", unit, check=False)
    if not _user_gone(system, 10):
        system.run("loginctl", "kill-user", "--signal=SIGKILL", USER, check=False)
        _user_gone(system, 20)


def _user_gone(system, timeout):
    deadline = time.monotonic() + timeout
    while system.run("loginctl", "show-user", USER, check=False).returncode == 0:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True
