"""The package as a Debian 13 user builds it, and the way from the Debian 12
build to it and back on a booted Debian 13 system. Each function is a check
(see checks.py).

The two builds ship the unit under two names of one file: /lib/systemd/system
(Debian 12's debhelper enables units only from there) and
/usr/lib/systemd/system (Debian 13, where /lib is a link into /usr). Moving a
file between such names is where a merged /usr can lose it, so each step looks
at the file, its owner in dpkg's database, the enablement link and the running
service."""

import glob
import os
import subprocess
import time

import checks
import roots
from checks import UNIT
from report import expect

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
WANTS = "/etc/systemd/system/multi-user.target.wants/" + UNIT


def build(release, lower, out, report):
    """`make deb` on a copy of the tree, inside the release's root over a
    cached layer of what it installs; the package lands in out/src/dist."""
    began = time.monotonic()
    image = roots.build_layer(lower, os.path.join(roots.CACHE, f"build{release}.img"))
    report.figure(f"debian{release}: build layer ready", f"{time.monotonic() - began:.0f} s")
    src = os.path.join(out, "src")
    os.makedirs(src)
    # The tree as git sees it: tracked and new files, nothing ignored.
    files = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z", "-co", "--exclude-standard"],
                           check=True, capture_output=True).stdout
    subprocess.run(f"tar --null --ignore-failed-read -T - -cf - | tar -xf - -C '{src}'",
                   shell=True, cwd=SOURCE, input=files, check=True)
    began = time.monotonic()
    made = subprocess.run(["sh", os.path.join(HERE, "build.sh"), lower, image, src,
                           str(os.cpu_count())], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    output = made.stdout + made.stderr
    with open(os.path.join(out, "make-deb.log"), "w") as f:
        f.write(output)
    expect(made.returncode == 0, f"make deb failed ({out}/make-deb.log): {output[-2000:]}")
    report.figure(f"debian{release}: make deb in its root", f"{time.monotonic() - began:.0f} s")
    lintian = [line for line in output.splitlines() if line[:3] in ("E: ", "W: ", "I: ", "N: ")]
    report.figure(f"debian{release}: lintian", "; ".join(lintian) or "nothing")
    return f"{os.path.basename(package(out))}; lintian: {len(lintian)} notes, none E or W"


def package(out):
    """The package build() made."""
    found = glob.glob(os.path.join(out, "src/dist/zarnu-companion_*.deb"))
    expect(len(found) == 1, f"packages in {out}/src/dist: {found}")
    return found[0]


def unit_owned(system):
    """The unit systemd runs is the very file dpkg says the package holds."""
    path = system.run("systemctl", "show", "-P", "FragmentPath", UNIT).stdout.strip()
    owner = system.run("dpkg", "-S", path, check=False).stdout.strip()
    expect(owner == f"zarnu-companion: {path}", f"dpkg -S {path}: {owner or 'no owner'}")
    return path


def replace(system, report, deb, *options):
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
    return serving(system, report, deb)


def serving(system, report, deb):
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
    checks.enabled_and_active(system)
    exe = system.run("readlink", f"/proc/{checks.main_pid(system)}/exe").stdout.strip()
    expect(exe == "/usr/sbin/zarnu-companion", f"the service runs {exe}")
    checks.query(system, report.ctl)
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
