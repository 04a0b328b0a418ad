"""The way from the Debian 12 build to the Debian 13 build and back on a
booted Debian 13 system.

The two builds ship the unit under two names of one file: /lib/systemd/system
(Debian 12's debhelper enables units only from there) and
/usr/lib/systemd/system (Debian 13, where /lib is a link into /usr). Moving a
file between such names is where a merged /usr can lose it, so each step looks
at the file, its owner in dpkg's database, the enablement link and the running
service."""

import os
import subprocess

from checks.package import enabled_and_active
from checks.query import query
from machinery.report import expect
from machinery.service import UNIT, main_pid

WANTS = "/etc/systemd/system/multi-user.target.wants/" + UNIT


def replace(system, ctl, deb, *options):
    """Installs deb with apt over the build that is there, as a user would,
    then checks it serves (see serving)."""
    name = os.path.basename(deb)
    subprocess.run(["cp", deb, os.path.join(system.share, name)], check=True)
    out = system.run("apt-get", "install", "-y", *options, "/run/zarnu-rig/" + name,
                     timeout=300, check=False)
    # What apt and the maintainer scripts said, kept with the run (--keep).
    with open(os.path.join(system.share, f"apt-install-{dpkg_field(deb, 'Version')}.log"), "a") as f:
        f.write(out.stdout + out.stderr)
    expect(out.returncode == 0, f"apt-get install {name}: {out.stdout[-1500:]}{out.stderr[-1500:]}")
    return serving(system, ctl, deb)


def serving(system, ctl, deb):
    """deb's build is the one installed, its unit file is where it ships it
    and dpkg owns it by that name, the unit is enabled and active, the
    process runs the installed program, and a query gets its answer."""
    version = dpkg_field(deb, "Version")
    unit = next(line.split()[-1][1:] for line in
                subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True,
                               text=True).stdout.splitlines() if line.endswith("/" + UNIT))
    installed = system.run("dpkg-query", "-W", "-f", "${Version}", "zarnu-companion").stdout
    expect(installed == version, f"installed {installed}, want {version}")
    expect(_inside(system, "-f", unit), f"{unit} is gone")
    owner = system.run("dpkg", "-S", unit, check=False).stdout.strip()
    expect(owner == f"zarnu-companion: {unit}", f"dpkg -S {unit}: {owner or 'no owner'}")
    link = system.run("readlink", WANTS, check=False).stdout.strip()
    expect(_inside(system, "-f", WANTS), f"{WANTS} -> {link or 'missing'} leads to no file")
    enabled_and_active(system)
    exe = system.run("readlink", f"/proc/{main_pid(system)}/exe").stdout.strip()
    expect(exe == "/usr/sbin/zarnu-companion", f"the service runs {exe}")
    query(system, ctl)
    return f"{version}: {unit} owned by the package, enabled by {link}, active, answering"


def purged(system):
    """Purging after the round trip leaves neither unit nor enablement."""
    system.run("dpkg", "--purge", "zarnu-companion")
    left = [p for p in ("/lib/systemd/system/" + UNIT, "/usr/lib/systemd/system/" + UNIT, WANTS)
            if _inside(system, "-e", p) or _inside(system, "-L", p)]
    expect(not left, f"left behind: {left}")
    state = system.run("systemctl", "is-enabled", UNIT, check=False).stdout.strip()
    expect(state == "not-found" or not state, f"systemctl is-enabled: {state}")
    return "no unit file, no link"


def dpkg_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", deb, field], check=True, capture_output=True,
                          text=True).stdout.strip()


def _inside(system, test, path):
    """test(1) inside the system, where its absolute links lead."""
    return system.run("test", test, path, check=False).returncode == 0
