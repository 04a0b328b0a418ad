"""The package on a booted system: apt installs it, its unit is enabled and
running from the very file dpkg owns, and the service's first records are
its start records."""

import os
import subprocess
import time

from machinery.report import expect
from machinery.service import UNIT, journal


def install_package(system, deb):
    inside = "/run/zarnu-rig/" + os.path.basename(deb)
    subprocess.run(["cp", deb, os.path.join(system.share, os.path.basename(deb))], check=True)
    out = system.run("apt-get", "install", "-y", inside, timeout=300,
                     check=False)
    expect(out.returncode == 0, f"apt-get install failed: {out.stdout[-1500:]}{out.stderr[-1500:]}")


def enabled_and_active(system):
    enabled = system.run("systemctl", "is-enabled", UNIT, check=False).stdout.strip()
    active = system.run("systemctl", "is-active", UNIT, check=False).stdout.strip()
    expect((enabled, active) == ("enabled", "active"), f"is-enabled {enabled}, is-active {active}")


def unit_owned(system):
    """The unit systemd runs is the very file dpkg says the package holds."""
    path = system.run("systemctl", "show", "-P", "FragmentPath", UNIT).stdout.strip()
    owner = system.run("dpkg", "-S", path, check=False).stdout.strip()
    expect(owner == f"zarnu-companion: {path}", f"dpkg -S {path}: {owner or 'no owner'}")
    return path


def start_records_first(system):
    j = journal(system)
    deadline = time.monotonic() + 10
    while True:
        messages = [e.record().get("msg") for e in j.service_records()][:3]
        if len(messages) == 3 or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    expect(messages[:1] == ["Zarnu Companion starting"] and
           sorted(messages[1:]) == ["TCP server listening", "UDP server listening"],
           f"first records: {messages}")
