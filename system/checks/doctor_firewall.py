"""The doctor's firewall verdict beside what the firewall then does. On a
booted system with ufw, firewalld and nftables installed (an image of their
own, none of them active at boot), each case makes one firewall active,
runs `zarnu-ctl doctor --json` inside, then sends a datagram and an identity
query from the controller's side: a protocol the doctor calls ok reaches
the service, one it calls failing does not. Each case leaves no firewall
behind for the next."""

import json
import os
import re

import desktops
from desktops.desktop import Image
from machinery import images, rig
from machinery.report import expect
from machinery.service import PEER, PORT, ask_identity, journal

# No desktop of its own: its packages are only these. firewalld's package
# enables its unit; each case starts what it needs.
IMAGES = {
    number: Image(f"firewalls{number}", number, last=("ufw", "firewalld", "nftables"),
                  setup="systemctl disable firewalld.service")
    for number in (12, 13)
}

CONTROLLER = rig.OUTSIDE_ADDRESS
OTHER = "10.239.88.99"  # a controller that is not the rig's peer
# How long a datagram's record may take to show: one that a firewall dropped
# never shows, so this bounds the wait for it.
ARRIVAL_WAIT = 3

_NFT_RULES = (  # SECURITY.md's rules, for the controller at ADDRESS
    "nft add table inet filter && "
    "nft add chain inet filter input '{ type filter hook input priority filter; }' && "
    "nft add rule inet filter input ip saddr != ADDRESS tcp dport 20388 drop && "
    "nft add rule inet filter input ip saddr != ADDRESS udp dport 20388 drop")

_FIREWALLD = "systemctl start firewalld.service && firewall-cmd --state"
_FIREWALLD_SERVICE = (_FIREWALLD + " && firewall-cmd --permanent --zone=public "
                      "--add-service=zarnu-companion && firewall-cmd --reload")
_CLEAN = ("ufw --force reset >/dev/null; "
          "firewall-cmd --permanent --zone=public --remove-service=zarnu-companion "
          ">/dev/null 2>&1; systemctl stop firewalld.service; nft flush ruleset")

# (name, shell command that makes the case, the doctor's verdicts, then
# whether TCP and UDP get through). The doctor cannot know the controller's
# address: for rules that accept another address only, it says ok, naming
# that address, and the controller's packets must then be dropped.
CASES = [
    ("no firewall", "true", "ok", True, True),
    ("ufw default deny without the profile", "ufw --force enable", "fail", False, False),
    ("ufw with the profile allowed from the controller's address",
     f"ufw allow from {CONTROLLER} to any app zarnu-companion && ufw --force enable", "ok",
     True, True),
    ("firewalld without the service", _FIREWALLD, "fail", False, False),
    ("firewalld with the service", _FIREWALLD_SERVICE, "ok", True, True),
    ("the nftables rules SECURITY.md gives, the controller's address",
     _NFT_RULES.replace("ADDRESS", CONTROLLER), "ok", True, True),
    ("the nftables rules SECURITY.md gives, another controller's address",
     _NFT_RULES.replace("ADDRESS", OTHER), "ok", False, False),
]


def _predictions(findings):
    """For each protocol, the firewall finding about it and whether it says
    the controller's packets get through: an ok that names the sources it
    accepts from ("from A, B only") says so only for those."""
    out = {}
    for f in (f for f in findings if f["check"] == "firewall"):
        fact = f["fact"]
        both = "TCP and UDP" in fact or "no firewall" in fact
        for p in ("tcp", "udp"):
            if not both and f" {p.upper()} " not in fact:
                continue
            through = f["verdict"] == "ok"
            only = re.search(r" from (\S+(?:, \S+)*) only,", fact)
            if through and only:
                through = CONTROLLER in only.group(1).split(", ")
            if p not in out or not through:
                out[p] = (f["verdict"], through)
    return out


def _datagram_arrives(system, number):
    """A datagram for another machine's MAC, which the service logs and
    ignores: whether its record came within a few seconds."""
    mac = f"02-00-5A-00-00-{number:02X}"
    sent = float(system.outside_run("python3", PEER, "send", rig.SYSTEM_ADDRESS, str(PORT),
                                    '{"MacAddress":"%s","Command":3}' % mac,
                                    check=True).stdout)
    record = journal(system).wait_for(
        lambda e: e.record().get("targetMac") == mac, ARRIVAL_WAIT, sent)
    return record is not None


def case(system, ctl, number, setup, want, tcp_through, udp_through):
    system.run("sh", "-c", _CLEAN, check=False)
    try:
        system.run("sh", "-c", setup)
        doctor = system.run("zarnu-ctl", "doctor", "--json", check=False)
        findings = [json.loads(line) for line in doctor.stdout.splitlines() if line.strip()]
        said = _predictions(findings)
        answer, error = ask_identity(system)
        got = {"tcp": answer is not None, "udp": _datagram_arrives(system, number)}
        facts = "; ".join(f"{f['verdict']} {f['fact']}" for f in findings if f["check"] == "firewall")
        for p, through in (("tcp", tcp_through), ("udp", udp_through)):
            expect(got[p] == through, f"{p.upper()} {'did not get' if through else 'got'} "
                   f"through (the case is not what it says): {error or ''} doctor: {facts}")
            verdict, predicted = said.get(p, ("none", None))
            expect(verdict != "warn" and predicted == got[p],
                   f"the doctor said {verdict} for {p.upper()}, which "
                   f"{'got' if got[p] else 'did not get'} through: {facts}")
            expect(verdict == want, f"want {want}: {facts}")
        return facts
    finally:
        system.run("sh", "-c", _CLEAN, check=False)


def checks(run, number, lower, deb, boot):
    """Every case on one system of the release's firewall image, booted by
    `boot` (suite.boot)."""
    label = f"debian{number}"
    image = IMAGES[number]
    files, built = images.stack(image, lower, desktops.packages)
    for name, took in built.items():
        size = os.stat(images.path(image)).st_blocks * 512
        run.measure.figure(f"image {name}: built", f"{took:.0f} s, {size / 1e6:.0f} MB")
    system = boot(run, f"{label}-firewalls", lower, deb, ":".join(files))
    if not system:
        return
    for i, (name, setup, want, tcp, udp) in enumerate(CASES):
        run.report.check(f"{label}: doctor: the firewall verdict agrees with a datagram and a "
                         f"query from the controller's side ({name})", case, system, run.ctl,
                         i + 1, setup, want, tcp, udp)
    system.stop()
