"""zarnu-ctl doctor inside a booted system, beside what the service then
does: who serves the port (the system unit, another program, the user unit),
the identity's bytes against the answer over the veth, the datagram just
sent among the commands; and on the kernel guests, what the doctor says of
Wake-on-LAN, run by a unit of the guest's own once the arming has run."""

import json
import time

from checks.lifecycle import HOLDERS
from checks.user_unit import PowerSession
from machinery import rig, session
from machinery.report import expect
from machinery.service import UNIT, ask_identity, journal, send

# The guest's own run of the doctor at boot, once the wake unit has armed
# (or not), and journald has stored the armer's record, which the doctor
# reads: its lines go to the followed journal as zarnu-ctl's.
GUEST_UNIT = "zarnu-rig-doctor.service"
_GUEST_SETUP = ("printf '%s\\n' '[Unit]' 'After=zarnu-companion.service zarnu-companion-wake.service'"
                " '[Service]' 'Type=oneshot' 'ExecStartPre=-/usr/bin/journalctl --sync'"
                " 'ExecStart=-/usr/bin/zarnu-ctl doctor --json'"
                " '[Install]' 'WantedBy=multi-user.target' >/etc/systemd/system/" + GUEST_UNIT +
                " && systemctl enable " + GUEST_UNIT)


def at_boot(setup=""):
    """A kernel guest's setup command with the doctor's run at boot added."""
    return f"{setup} && {_GUEST_SETUP}" if setup else _GUEST_SETUP


def system_checks(c, system, label):
    """The doctor's checks on a booted release system, each through c."""
    c(f"{label}: doctor: the port served by the system unit", served_by_system_unit, system)
    c(f"{label}: doctor: the identity's bytes are the answer over the veth", identity_bytes, system)
    c(f"{label}: doctor: the commands end with the datagram just sent, from the controller's side",
      commands_list_the_datagram, system)
    c(f"{label}: doctor: the port held by another program names its pid and fails",
      held_by_another_program, system)
    c(f"{label}: doctor: the port held by the user unit names its user", held_by_user_unit, system)


def findings(system, check=None):
    """zarnu-ctl doctor --json as root in the system: its findings (of one
    check) and its exit status."""
    out = system.run("zarnu-ctl", "doctor", "--json", check=False)
    found = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
    expect(found, f"zarnu-ctl doctor printed nothing: {out.stderr}")
    return [f for f in found if check in (None, f["check"])], out.returncode


def _one(found, verdict, fact):
    expect([(f["verdict"], f["fact"]) for f in found] == [(verdict, fact)], f"doctor said {found}")
    return f"{verdict} {fact}"


def served_by_system_unit(system):
    """The running system unit serves both protocols, and the doctor says so."""
    port, _ = findings(system, "port")
    return _one(port, "ok", f"TCP and UDP 20388 served by {UNIT} (active)")


def held_by_another_program(system):
    """With the unit stopped and UDP 20388 held by another program, the
    doctor names that program's pid and fails."""
    system.run("systemctl", "stop", UNIT)
    holder = "zarnu-rig-doctor-holder"
    system.run("systemd-run", "--quiet", f"--unit={holder}", "python3", "-c", HOLDERS["udp"])
    try:
        deadline = time.monotonic() + 10
        while ":20388 " not in system.run("ss", "-H", "-lun", check=False).stdout:
            expect(time.monotonic() < deadline, "the holder never took UDP 20388")
            time.sleep(0.1)
        pid = system.run("systemctl", "show", "-P", "MainPID", f"{holder}.service").stdout.strip()
        port, status = findings(system, "port")
        said = {f["fact"].split(" ", 1)[0]: f for f in port}
        expect(set(said) == {"TCP", "UDP"} and status == 1, f"doctor said {port}, exit {status}")
        expect(said["UDP"]["verdict"] == "fail" and
               said["UDP"]["fact"] == f"UDP 20388 held by another program, python3 (pid {pid})",
               f"doctor said {said['UDP']}")
        expect(said["TCP"]["verdict"] == "fail" and "served by nothing" in said["TCP"]["fact"],
               f"doctor said {said['TCP']}")
        return said["UDP"]["fact"]
    finally:
        system.run("systemctl", "stop", f"{holder}.service", check=False)
        system.run("systemctl", "start", UNIT, check=False)


def held_by_user_unit(system):
    """The user unit of the test user serving, the system unit stopped: the
    doctor names that user, and asks logind for that user."""
    system.run("systemctl", "stop", UNIT)
    try:
        with PowerSession(system):
            port, _ = findings(system, "port")
            power, _ = findings(system, "power")
            user = session.USER
            expect(all(f" for {user}" in f["fact"] for f in power if "logind answers" in f["fact"]),
                   f"power findings not for {user}: {power}")
            return _one(port, "ok", f"TCP and UDP 20388 served by the user unit {UNIT} of {user}")
    finally:
        system.run("systemctl", "start", UNIT, check=False)


def identity_bytes(system):
    """The identity the doctor shows is the answer the controller gets over
    the veth, byte for byte."""
    answer, error = ask_identity(system)
    expect(answer is not None, f"no answer over the veth: {error}")
    identity, _ = findings(system, "identity")
    want = f"a query is answered with {answer} (asked the service on 127.0.0.1)"
    expect(identity and identity[0]["fact"] == want, f"doctor said {identity}, want {want}")
    return answer


def commands_list_the_datagram(system):
    """A datagram for another machine: the service records it, and the
    doctor's last command is that one, from the controller's side."""
    mac = "02-00-5A-00-00-99"
    sent = send(system, 3, mac)
    record = journal(system).wait_for_record("UDP message: power command is not for this machine",
                                             10, sent)
    expect(record and record.record().get("targetMac") == mac, f"no record of the datagram: {record}")
    received = journal(system).wait_for_record("UDP message received", 0, sent)
    sender = received.record().get("from") if received else "?"
    commands, _ = findings(system, "commands")
    last = commands[-1] if commands else {}
    expect(last.get("verdict") == "warn" and
           last.get("fact", "").endswith(f" a datagram from {sender}: named {mac}, not a MAC of this "
                                         "machine") and sender.startswith(rig.OUTSIDE_ADDRESS + ":"),
           f"doctor said {commands}, the service received from {sender}")
    return last["fact"]


def _guest_wake(guest):
    """The wake finding of the guest's own doctor run at boot."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        for e in journal(guest).entries():
            if e.identifier == "zarnu-ctl" and e.message.startswith("{"):
                finding = json.loads(e.message)
                if finding.get("check") == "wake":
                    return finding
        time.sleep(0.5)
    expect(False, "the guest's doctor run left no wake finding in the journal")
    return {}


def guest_wake(guest, verdict, words):
    """The doctor's wake finding on a kernel guest: its verdict, and its fact
    holding each of `words`."""
    finding = _guest_wake(guest)
    expect(finding.get("verdict") == verdict and all(w in finding.get("fact", "") for w in words),
           f"doctor said {finding}")
    return f"{finding['verdict']} {finding['fact']}"
