"""The service inside a desktop session: the system unit stopped, the
package's user unit started by the session's user (`systemctl --user`) in
that user's manager, and one datagram locks the desktop (lockcase.py starts
and watches it). Then power as that user: logind suspends for an active local
session, and refuses when another user's block inhibitor would need
authentication to be ignored."""

import itertools
import os
import time

import checks
import lockcase
import session
from checks import UNIT, journal, send
from report import expect

# What a desktop may give the user manager, and so the user unit.
VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP")
NOT_CONFIRMED = "lockSession: lock requested but not confirmed"
UNAVAILABLE = "lockSession: lock requested but confirmation unavailable"
_serial = itertools.count()


def _user_systemctl(system, *argv, check=True):
    return session.run_as_user(system, "systemctl", "--user", *argv, check=check)


def _manager_environment(system):
    out = _user_systemctl(system, "show-environment").stdout
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def _service_environment(system):
    pid = _user_systemctl(system, "show", "-P", "MainPID", UNIT).stdout.strip()
    expect(pid not in ("", "0"), "the user unit has no main process")
    with open(system.path(f"/proc/{pid}/environ"), "rb") as f:
        entries = f.read().split(b"\0")
    with open(system.path(f"/proc/{pid}/status")) as f:
        uid = next(line.split()[1] for line in f if line.startswith("Uid:"))
    return uid, dict(e.decode(errors="replace").split("=", 1) for e in entries if b"=" in e)


def start_user_unit(system):
    """systemctl --user start as the session's user; returns the service's
    environment once it serves (Type=notify: start returns when it does)."""
    began = time.monotonic()
    started = _user_systemctl(system, "start", UNIT, check=False)
    took = time.monotonic() - began
    expect(started.returncode == 0, f"systemctl --user start: {started.stdout}{started.stderr}")
    uid, env = _service_environment(system)
    expect(uid == str(session.UID), f"the user unit runs as uid {uid}, not {session.UID}")
    return env, took


def _variables(env):
    return ", ".join(v for v in VARIABLES if env.get(v)) or "none of them"


def _lock_record(system, sent):
    records = journal(system).records_through("lock: ", sent, 20)
    done = [e for e in records if e.record().get("msg", "").startswith("lock: ")]
    expect(done, f"no lock record: {[e.message for e in records]}")
    return records, done[-1]


def _check_record(desktop, record, sid):
    """KDE and GNOME lock through the service's own bus with their method."""
    fields = record.record()
    if desktop.kind in ("kde5", "kde6", "gnome"):
        expect(fields.get("msg") == "lock: screen locked" and fields.get("method") == desktop.method,
               f"locked via {fields}, want \"lock: screen locked\" method={desktop.method}")
    elif fields.get("msg") == "lock: screen locked via loginctl":
        expect(fields.get("session") == sid, f"locked via {fields}, want session {sid}")
    return fields


def _check_truth(system, desktop, done, sid):
    """The record after the lock record: nothing where the service could see
    the lock, "confirmation unavailable" where only the system bus's match
    rules, which only root may list, could show it; never "not confirmed"."""
    j = journal(system)
    if desktop.in_session == "unavailable":
        warn = j.wait_for(lambda e: e.identifier == "zarnu-companion" and
                          e.record().get("msg") in (UNAVAILABLE, NOT_CONFIRMED), 2, done.time)
        fields = warn.record() if warn else {}
        expect(fields.get("msg") == UNAVAILABLE, f"after {done.message}: {fields or 'no WARN'}, "
               f"want \"{UNAVAILABLE}\"")
        expect(fields.get("session") == sid and fields.get("method") and fields.get("reason"),
               f"the WARN names {fields}, want method, session {sid} and reason")
        return f"{UNAVAILABLE} ({fields['reason']})"
    # The service waits at most a second for a confirmation.
    warned = j.wait_for(lambda e: e.identifier == "zarnu-companion" and
                        e.record().get("msg") in (NOT_CONFIRMED, UNAVAILABLE), 1.5, done.time)
    expect(not warned, f"{desktop.label} locked, yet the service says \"{warned and warned.message}\"")
    return "confirmed"


def lock_case(system, report, desktop):
    """One datagram to the user unit inside the desktop's session."""
    unit = f"zarnu-rig-desktop-in-{next(_serial)}"
    try:
        sid = lockcase.start(system, desktop, unit)
        manager = _manager_environment(system)
        target = _user_systemctl(system, "is-active", "graphical-session.target",
                                 check=False).stdout.strip()
        env, took = start_user_unit(system)
        report.figure(f"{system.name}: in-session {desktop.label}: the user manager has",
                      f"{_variables(manager)}; graphical-session.target {target}; "
                      f"the service got {_variables(env)}; started in {took * 1000:.0f} ms")
        output = f"watch-in-{next(_serial)}"
        lockcase.watch(system, desktop, output)
        sent = send(system, 3)
        seen = lockcase.watched(system, output)
        expect("locked" in seen, f"{desktop.label} did not report locked after the datagram")
        records, done = _lock_record(system, sent)
        fields = _check_record(desktop, done, sid)
        truth = _check_truth(system, desktop, done, sid)
        start = next((e.time for e in records if e.record().get("msg") == "Executing lock"), sent)
        total, inside = float(seen["locked"]) - sent, done.time - start
        report.in_session.append((system.name, desktop.label, fields.get("method", "loginctl"),
                                  f"{total * 1000:.0f}", f"{inside * 1000:.0f}"))
        method = fields.get("method") or f"session {fields.get('session')}"
        return (f"{fields['msg']} ({method}), then {truth}; datagram to locked "
                f"{total * 1000:.0f} ms; the service had {_variables(env)}")
    finally:
        lockcase.end(system, desktop, unit)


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
        self.system.run("loginctl", "terminate-user", session.USER, check=False)
        self.system.run("systemctl", "stop", self.unit, check=False)


def enabled_for_nobody(system):
    """The package installs the user unit and enables it for nobody."""
    path = "/usr/lib/systemd/user/" + UNIT
    owner = system.run("dpkg", "-S", path, check=False).stdout.strip()
    expect(owner.startswith("zarnu-companion:"), f"dpkg -S {path}: {owner}")
    state = system.run("systemctl", "--global", "is-enabled", UNIT, check=False).stdout.strip()
    links = system.run("find", "/etc/systemd/user", "-name", UNIT, check=False).stdout.strip()
    expect(state == "disabled" and not links, f"--global is-enabled {state}; links: {links}")
    return f"{path}, --global is-enabled {state}"


def sandbox(system, report):
    """The user unit's sandbox holds on the running service, and systemd
    rates it (systemd-analyze --user security)."""
    with PowerSession(system):
        pid = _user_systemctl(system, "show", "-P", "MainPID", UNIT).stdout.strip()
        with open(system.path(f"/proc/{pid}/status")) as f:
            status = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
        seen = {k: status[k] for k in ("CapBnd", "CapEff", "NoNewPrivs", "Seccomp")}
        expect(seen == {"CapBnd": "0" * 16, "CapEff": "0" * 16, "NoNewPrivs": "1", "Seccomp": "2"},
               f"got {seen}")
        with open(system.path(f"/proc/{pid}/uid_map")) as f:
            mapped = f.read().split()
        expect(mapped == [str(session.UID), str(session.UID), "1"],
               f"uid_map {mapped}: not a user namespace of the user alone")
        mounts = checks.mount_table(system, pid)
        for path in ("/usr", "/etc", "/home", "/run/user"):
            point, (_, options) = checks.covering(mounts, path)
            expect("ro" in options, f"{path} is writable in the service (mount {point}: {options})")
        expect("/tmp" in mounts, "/tmp is not private")
        out = session.run_as_user(system, "systemd-analyze", "--user", "security", UNIT,
                                  check=False).stdout
        rated = [line for line in out.splitlines() if "Overall exposure level" in line]
        expect(rated, f"systemd-analyze --user security said: {out[-500:]}")
        figure = rated[0].split(":")[-1].strip()
        report.figure(f"{system.name}: systemd-analyze --user security, the running user unit",
                      figure)
        return f"CapBnd 0, NoNewPrivs, seccomp, own user namespace, /usr read-only; {figure}"


def _suspends(system):
    """How many suspends the system's sleep services have recorded."""
    try:
        with open(os.path.join(system.share, "sleep-requests")) as f:
            return f.read().split().count("suspend")
    except FileNotFoundError:
        return 0


def sleep(system, report):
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
        report.figure(f"{system.name}: in-session sleep, datagram to logind suspending",
                      f"{(logind.time - sent) * 1000:.0f} ms")
        return "suspend recorded"


def sleep_refused(system, report):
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
            reason = error.record().get("error", "")
            expect("via logind: " in reason, f"the ERROR does not give logind's reason: {reason}")
            # logind has answered: a suspend it refused cannot follow.
            expect(_suspends(system) == before, "the system suspended all the same")
            expect(not journal(system).wait_for(
                lambda e: "The system will suspend now!" in e.message, 0, sent),
                "logind said it will suspend")
            report.figure(f"{system.name}: in-session sleep refused", reason)
            return reason
    finally:
        system.run("systemctl", "stop", f"{inhibitor}.service", check=False)


def beside_system_unit(system, report):
    """Both units at once: the second exits 1 on the taken port and says so."""
    expect(system.run("systemctl", "is-active", UNIT, check=False).stdout.strip() == "active",
           "the system unit is not running")
    unit = f"zarnu-rig-session-in-{next(_serial)}"
    session.open_session(system, unit)
    try:
        since = time.time()
        started = _user_systemctl(system, "start", UNIT, check=False)
        status = _user_systemctl(system, "show", "-P", "ExecMainStatus", UNIT).stdout.strip()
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
        _user_systemctl(system, "stop", UNIT, check=False)
        system.run("loginctl", "terminate-user", session.USER, check=False)
        system.run("systemctl", "stop", unit, check=False)


def run(report, system, label, desktops, power):
    """The in-session checks on one booted system: `desktops` locked, and
    with `power` the unit itself, the sleep and its refusal."""
    c = report.check
    if power:
        session.add_user(system)
        c(f"{label}: in-session: the package's user unit is enabled for nobody",
          enabled_for_nobody, system)
        c(f"{label}: in-session: beside the system unit the user unit exits 1 on the taken port",
          beside_system_unit, system, report)
    system.run("systemctl", "stop", UNIT)
    try:
        for desktop in desktops:
            c(f"{label}: in-session {desktop.label}: one datagram locks it", lock_case, system,
              report, desktop)
        if power:
            c(f"{label}: in-session: the user unit's sandbox holds", sandbox, system, report)
            c(f"{label}: in-session sleep: a datagram suspends through logind", sleep, system,
              report)
            c(f"{label}: in-session sleep: another user's inhibitor refuses it, nothing sleeps",
              sleep_refused, system, report)
    finally:
        system.run("systemctl", "start", UNIT, check=False)
