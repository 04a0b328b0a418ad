"""The doctor's lock prediction beside the datagram it predicts: inside the
booted desktop, just before the lock datagram, `zarnu-ctl doctor --json`
(as root for the system unit, in the user's manager for the user unit)
names the method that would take the lock and how the record would read;
then the service's own record of that one datagram must name the same.

The desktop lock checks call `predict` before their datagram and `told`
once they have judged the lock, so no desktop is started twice; `agrees`
is the named check over what both said."""

import json
import re
import time

from checks import user_unit
from machinery import session
from machinery.report import expect
from machinery.service import journal

UNCONFIRMED = "lockSession: lock requested but not confirmed"
UNAVAILABLE = "lockSession: lock requested but confirmation unavailable"
# "WHO: HOW would take the lock ("RECORD"), OUTCOME[: why]" (ctl/doctor/lock.h)
_FACT = re.compile(r'would take the lock \("(?P<record>[^"]*)"\), '
                   r'(?P<outcome>confirmed|not confirmed|confirmation unavailable)')
_HOW = re.compile(r": (?P<how>\S+)(?: lock-sessions| lock-session \S+| on the)")
_VERDICT = {"confirmed": "ok", "not confirmed": "fail", "confirmation unavailable": "fail"}


class Prediction:
    """What the doctor said before the datagram, what the record said after,
    and how long the doctor took."""

    def __init__(self):
        self.doctor = None   # {"record", "method", "outcome", "verdict", "fact"}
        self.service = None  # the same keys, from the journal
        self.took = None

    def predict(self, system, as_user=False):
        began = time.monotonic()
        argv = ("zarnu-ctl", "doctor", "--json")
        if as_user:
            # As the user, with the serving user unit's own environment.
            env = user_unit.service_environment(system)[1]
            out = session.run_as_user(system, "env", "-i", *(f"{k}={v}" for k, v in env.items()),
                                      *argv, check=False).stdout
        else:
            out = system.run(*argv, check=False).stdout
        self.took = time.monotonic() - began
        self.doctor = _lock_finding(out)

    def told(self, system, done):
        """The lock record `done` and the WARN after it, which the desktop's
        check has already waited for."""
        fields = done.record()
        msg = fields.get("msg", "")
        outcome = "confirmed"
        for message, said in ((UNCONFIRMED, "not confirmed"), (UNAVAILABLE,
                                                                "confirmation unavailable")):
            if journal(system).wait_for_record(message, 0, done.time):
                outcome = said
        method = fields.get("method") or "loginctl"
        self.service = {"record": msg, "method": method, "outcome": outcome}


def _lock_finding(out):
    findings = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
    lock = [f for f in findings if f.get("check") == "lock"]
    expect(lock, f"zarnu-ctl doctor made no lock finding: {out!r}")
    first = lock[0]
    fact = _FACT.search(first["fact"])
    how = _HOW.search(first["fact"])
    expect(fact and how, f"the lock finding names no method and record: {first}")
    return {"record": fact["record"], "method": how["how"], "outcome": fact["outcome"],
            "verdict": first["verdict"], "fact": first["fact"], "remedy": first["remedy"]}


def agrees(prediction, nothing_locks=False):
    """The doctor's method, record and outcome are the service's; where
    nothing locks, the doctor said so (fail, with what to run)."""
    doctor, service = prediction.doctor, prediction.service
    expect(doctor and service, "the lock round did not run the doctor and the datagram")
    for key in ("record", "method", "outcome"):
        expect(doctor[key] == service[key],
               f"the doctor predicted {key} {doctor[key]!r}, the service logged {service[key]!r} "
               f"(doctor: {doctor['fact']})")
    expect(doctor["verdict"] == _VERDICT[doctor["outcome"]] or doctor["verdict"] == "warn",
           f"verdict {doctor['verdict']} for {doctor['outcome']}")
    if nothing_locks:
        expect(doctor["verdict"] == "fail" and "nothing would lock" in doctor["remedy"],
               f"nothing locks, yet the doctor says {doctor['verdict']}: {doctor['remedy']}")
    return (f"{doctor['method']}, {doctor['outcome']} (\"{doctor['record']}\"), "
            f"verdict {doctor['verdict']}; the doctor took {prediction.took * 1000:.0f} ms")
