"""The package's user unit on a booted system, run by the test user in that
user's own manager (`systemctl --user`): enabled for nobody by the package,
beside the system unit, its sandbox on the running service, and power as
that user: logind suspends for an active local session, and refuses when
another user's block inhibitor would need authentication to be ignored.
The lock inside real desktops is in_session.py's."""

import itertools
import os
import re
import time

from machinery import session
from machinery.report import expect
from machinery.service import UNIT, covering, journal, mount_table, proc_status, send

_serial = itertools.count()


def user_systemctl(system, *argv, check=True):
    return session.run_as_user(system, "systemctl", "--user", *argv, check=check)


def manager_environment(system):
    out = user_systemctl(system, "show-environment").stdout
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def service_environment(system):
    """The user instance's uid and environment."""
    pid = user_systemctl(system, "show", "-P", "MainPID", UNIT).stdout.strip()
    expect(pid not in ("", "0"), "the user unit has no main process")
    with open(system.path(f"/proc/{pid}/environ"), "rb") as f:
        entries = f.read().split(b"\0")
    uid = proc_status(system, pid)["Uid"].split()[0]
    return uid, dict(e.decode(errors="replace").split("=", 1) for e in entries if b"=" in e)


def start_user_unit(system):
    """systemctl --user start as the session's user; returns the service's
    environment once it serves (Type=notify: start returns when it does)."""
    began = time.monotonic()
    started = user_systemctl(system, "start", UNIT, check=False)
    took = time.monotonic() - began
    expect(started.returncode == 0, f"systemctl --user start: {started.stdout}{started.stderr}")
    uid, env = service_environment(system)
    expect(uid == str(session.UID), f"the user unit runs as uid {uid}, not {session.UID}")
    return env, took


class PowerSession:
    """A plain active session on seat0 with the user unit serving in it;
    the system unit is stopped throughout."""

    def __init__(self, system):
        self.system = system

    def __enter__(self):
        session.add_user(self.system)
        self.unit = f"zarnu-rig-session-in-{next(_serial)}"
        self.sid = session.open_session(self.system, self.unit)
        start_user_unit(self.system)
        return self

    def __exit__(self, *exc):
        session.end_user(self.system, self.unit)


def enabled_for_nobody(system):
    """The package installs the user unit and enables it for nobody."""
    path = "/usr/lib/systemd/user/" + UNIT
    owner = system.run("dpkg", "-S", path, check=False).stdout.strip()
    expect(owner.startswith("zarnu-companion:"), f"dpkg -S {path}: {owner}")
    state = system.run("systemctl", "--global", "is-enabled", UNIT, check=False).stdout.strip()
    links = system.run("find", "/etc/systemd/user", "-name", UNIT, check=False).stdout.strip()
    expect(state == "disabled" and not links, f"--global is-enabled {state}; links: {links}")
    return f"{path}, --global is-enabled {state}"


def sandbox(system, measure):
    """The user unit's sandbox holds on the running service, and systemd
    rates it (systemd-analyze --user security)."""
    with PowerSession(system):
        pid = user_systemctl(system, "show", "-P", "MainPID", UNIT).stdout.strip()
        status = proc_status(system, pid)
        seen = {k: status[k] for k in ("CapBnd", "CapEff", "NoNewPrivs", "Seccomp")}
        expect(seen == {"CapBnd": "0" * 16, "CapEff": "0" * 16, "NoNewPrivs": "1", "Seccomp": "2"},
               f"got {seen}")
        with open(system.path(f"/proc/{pid}/uid_map")) as f:
            mapped = f.read().split()
        expect(mapped == [str(session.UID), str(session.UID), "1"],
               f"uid_map {mapped}: not a user namespace of the user alone")
        mounts = mount_table(system, pid)
        for path in ("/usr", "/etc", "/home", "/run/user"):
            point, (_, options) = covering(mounts, path)
            expect("ro" in options, f"{path} is writable in the service (mount {point}: {options})")
        expect("/tmp" in mounts, "/tmp is not private")
        out = session.run_as_user(system, "systemd-analyze", "--user", "security", UNIT,
                                  check=False).stdout
        rated = re.search(r"Overall exposure level for \S+: (\S+ \S+)", out)
        expect(rated, f"systemd-analyze --user security said: {out[-500:]}")
        figure = rated.group(1)
        measure.figure(f"{system.name}: systemd-analyze --user security, the running user unit",
                      figure)
        return f"CapBnd 0, NoNewPrivs, seccomp, own user namespace, /usr read-only; {figure}"


def _suspends(system):
    """How many suspends the system's sleep services have recorded."""
    try:
        with open(os.path.join(system.share, "sleep-requests")) as f:
            return f.read().split().count("suspend")
    except FileNotFoundError:
        return 0


def sleep(system, measure):
    """A sleep datagram: systemctl suspend -i as the user, which logind and
    polkit allow an active local session."""
    with PowerSession(system):
        before = _suspends(system)
        sent = send(system, 2)
        logind = journal(system).wait_for(lambda e: "The system will suspend now!" in e.message,
                                          10, sent)
        expect(logind, "logind never said it will suspend: " + ", ".join(
            e.message for e in journal(system).service_records(sent)))
        deadline = time.monotonic() + 10
        while _suspends(system) == before:
            expect(time.monotonic() < deadline, "systemd-suspend.service never ran")
            time.sleep(0.05)
        measure.figure(f"{system.name}: in-session sleep, datagram to logind suspending",
                      f"{(logind.time - sent) * 1000:.0f} ms")
        return "suspend recorded"


def sleep_refused(system, measure):
    """Another user's block inhibitor: ignoring it (-i) needs authentication,
    which nobody can give the service, so logind refuses and nothing sleeps."""
    inhibitor = "zarnu-rig-inhibitor"
    system.run("systemd-run", "--quiet", f"--unit={inhibitor}", "systemd-inhibit", "--what=sleep",
               "--mode=block", "--who=zarnu-rig", "--why=another user's work", "sleep", "600")
    try:
        deadline = time.monotonic() + 10
        while "zarnu-rig" not in system.run("systemd-inhibit", "--list", check=False).stdout:
            expect(time.monotonic() < deadline, "the inhibitor never showed")
            time.sleep(0.1)
        with PowerSession(system):
            before = _suspends(system)
            sent = send(system, 2)
            error = journal(system).wait_for_record("UDP message: failed to execute power command",
                                                    15, sent)
            expect(error, "no ERROR record: " + ", ".join(
                e.message for e in journal(system).service_records(sent)))
            # polkit wants an administrator's password, which nobody can give.
            reason = error.record().get("error", "")
            expect(reason.endswith(": Interactive authentication required."),
                   f"the ERROR does not give logind's reason: {reason}")
            # logind has answered: a suspend it refused cannot follow.
            expect(_suspends(system) == before, "the system suspended all the same")
            expect(not journal(system).wait_for(
                lambda e: "The system will suspend now!" in e.message, 0, sent),
                "logind said it will suspend")
            measure.figure(f"{system.name}: in-session sleep refused", reason)
            return reason
    finally:
        system.run("systemctl", "stop", f"{inhibitor}.service", check=False)


def beside_system_unit(system):
    """Both units at once: the second exits 1 on the taken port and says so."""
    expect(system.run("systemctl", "is-active", UNIT, check=False).stdout.strip() == "active",
           "the system unit is not running")
    unit = f"zarnu-rig-session-in-{next(_serial)}"
    session.open_session(system, unit)
    try:
        since = time.time()
        started = user_systemctl(system, "start", UNIT, check=False)
        status = user_systemctl(system, "show", "-P", "ExecMainStatus", UNIT).stdout.strip()
        expect(started.returncode != 0 and status == "1",
               f"systemctl --user start: {started.returncode}, main status {status}")
        error = journal(system).wait_for(
            lambda e: e.identifier == "zarnu-companion" and
            e.record().get("msg") in ("UDP server error", "TCP server error"), 10, since)
        fields = error.record() if error else {}
        expect("address already in use" in fields.get("error", ""),
               f"no server error record naming the taken address: {fields}")
        return f"{fields['msg']}: {fields['error']}; exit status 1"
    finally:
        user_systemctl(system, "stop", UNIT, check=False)
        session.end_user(system, unit)
