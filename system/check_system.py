"""make check-system: the Debian package on real systems.

Boots Debian 12 (the machine's own root) and Debian 13 (a root built once
with mmdebstrap and kept), each with systemd as PID 1 of fresh namespaces,
installs the package with apt and checks the running service by name: on
Debian 12 the given package, on Debian 13 the package built there with
`make deb`, and the way from the one to the other and back. Ends with
"N passed, N failed"; exits 1 when any check failed.

Usage: check_system.py --deb DEB [--release 12|13|all] [--root13 DIR]
                       [--lock-rounds N] [--no-desktops | --desktops LIST] [--in-session]
                       [--boot own|nspawn] [--keep]
"""

import argparse
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import actions  # noqa: E402
import checks  # noqa: E402
import desktops  # noqa: E402
import journald  # noqa: E402
import native  # noqa: E402
import nspawn  # noqa: E402
import rig  # noqa: E402
import roots  # noqa: E402
from report import Report, fatal  # noqa: E402

# What boots the systems (--boot): the rig's own start, or systemd-nspawn.
BOOTS = {"own": rig.System, "nspawn": nspawn.NspawnSystem}
booting = BOOTS["own"]


def boot(report, label, lower, work, deb, image=None, polkit=True):
    """A booted system with the package installed, or None."""
    system = booting(label, lower, work, image, polkit)
    report.live.append(system)
    began = time.monotonic()
    if not report.check(f"{label}: boots to running", system.boot):
        return None
    report.figure(f"{label}: boot to running", f"{time.monotonic() - began:.1f} s")
    if not report.check(f"{label}: the package installs with apt", checks.install_package,
                        system, deb):
        return None
    return system


def run_release(report, release, lower, work, deb):
    label = f"debian{release}"
    system = boot(report, label, lower, work, deb)
    if system:
        c = report.check
        c(f"{label}: the unit is enabled and active", checks.enabled_and_active, system)
        c(f"{label}: the unit systemd runs is the file dpkg owns", native.unit_owned, system)
        c(f"{label}: the first records are the service's start records",
          checks.start_records_first, system)
        c(f"{label}: capabilities, no new privileges, seccomp", checks.capabilities, system)
        c(f"{label}: read-only system, private /tmp", checks.mounts, system)
        c(f"{label}: the unit's sandbox refuses what it claims to", checks.sandbox, system)
        c(f"{label}: systemd rates the sandbox", checks.exposure, system, report)
        c(f"{label}: a query over the veth gets the exact answer", checks.query, system, report.ctl)
        c(f"{label}: systemctl start returns when the service serves", actions.start_to_ready,
          system, report)
        c(f"{label}: lock through the user's bus, from the unit's sandbox", actions.lock_direct,
          system, report)
        c(f"{label}: lock without a screen saver goes to logind", actions.lock_loginctl,
          system, report)
        c(f"{label}: restart while UDP 20388 is taken", actions.restart_when_port_taken,
          system, report, "udp")
        c(f"{label}: restart while TCP 20388 is taken", actions.restart_when_port_taken,
          system, report, "tcp")
        c(f"{label}: systemctl stop ends it within a second, no child left",
          actions.stop_cleanly, system, report)
        c(f"{label}: sleep reaches logind", actions.sleep, system, report)
        # Last before the reboot: once journald's sockets were stopped and
        # started, logind's records no longer reached the journal (Debian 12).
        c(f"{label}: the service runs with SIGPIPE ignored", journald.sigpipe_ignored, system)
        c(f"{label}: records reach the journal after journald restarts", journald.after_restart,
          system)
        c(f"{label}: records once journald is stopped and started", journald.after_stop, system,
          report, False)
        c(f"{label}: records once journald and its sockets are stopped and started",
          journald.after_stop, system, report, True)
        c(f"{label}: a reboot datagram reboots the system", actions.power, system, report, 1,
          "reboot", signal.SIGHUP)
        system.stop()
    # logind takes power and lock requests from root without polkit too,
    # and the unit keeps no capability for them.
    system = boot(report, f"{label}-off", lower, work, deb, polkit=False)
    if system:
        report.check(f"{label}: lock without a screen saver goes to logind, polkit absent",
                     actions.lock_loginctl, system, report)
        report.check(f"{label}: a poweroff datagram powers the system off, polkit absent",
                     actions.power, system, report, 0, "shutdown", signal.SIGINT)
        system.stop()


def build_natively(report, release, lower, work):
    """The package built by `make deb` inside the release's root, or None."""
    out = os.path.join(work, f"build{release}")
    if report.check(f"debian{release}: make deb builds the package there, lintian-clean",
                    native.build, release, lower, out, report):
        return native.package(out)
    return None


def run_upgrade(report, lower, work, old, new):
    """The Debian 12 build, then the Debian 13 build over it, then back."""
    system = boot(report, "debian13-upgrade", lower, work, old)
    if not system:
        return
    c = report.check
    c("debian13: the Debian 12 build serves", native.serving, system, report, old)
    c("debian13: the Debian 13 build over it keeps the unit, enabled, serving", native.replace,
      system, report, new)
    c("debian13: back to the Debian 12 build keeps the unit, enabled, serving", native.replace,
      system, report, old, "--allow-downgrades")
    c("debian13: purging then leaves no unit and no enablement", native.purged, system)
    system.stop()


def run_desktops(report, release, lower, work, deb, rounds, only, in_session_only):
    def boot_on(report, label, images):
        return boot(report, label, lower, work, deb, images)
    desktops.run(report, release, lower, boot_on, rounds, only, in_session_only)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--release", default="all", choices=["12", "13", "all"])
    parser.add_argument("--root13", default=os.path.join(roots.CACHE, "trixie"))
    parser.add_argument("--keep", action="store_true", help="keep the run's files")
    parser.add_argument("--lock-rounds", type=int, default=1,
                        help="locks per desktop, each by datagram and directly (the floor)")
    parser.add_argument("--no-desktops", action="store_true", help="leave the desktops out")
    parser.add_argument("--desktops", help="only these desktops (comma-separated: kinds, images "
                        "or words of their names), and no other checks")
    parser.add_argument("--in-session", action="store_true",
                        help="only the in-session checks: the user unit inside the desktops' "
                        "sessions (with --desktops, of those) and its power checks")
    parser.add_argument("--boot", default="own", choices=sorted(BOOTS),
                        help="what starts each system's systemd")
    args = parser.parse_args()
    global booting
    booting = BOOTS[args.boot]
    if os.geteuid() != 0:
        fatal("needs root")

    def interrupted(signum, frame):
        raise KeyboardInterrupt(signal.Signals(signum).name)
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)

    # One run at a time: a run clears what an earlier one left, and would
    # clear a live run's systems just the same.
    lock = open("/run/zarnu-check-system.lock", "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        print("check-system: waiting for another run to end", flush=True)
        fcntl.flock(lock, fcntl.LOCK_EX)
    work_pattern = os.path.join(tempfile.gettempdir(), "zarnu-check-system-*")
    nspawn.remove_leftovers([work_pattern])
    work = tempfile.mkdtemp(prefix="zarnu-check-system-")
    report = Report(ctl=os.path.join(work, "pkg/usr/bin/zarnu-ctl"))
    subprocess.run(["dpkg-deb", "-x", args.deb, os.path.join(work, "pkg")], check=True)
    try:
        deb = os.path.abspath(args.deb)
        for release in (12, 13):
            if args.release not in (str(release), "all"):
                continue
            lower = "/" if release == 12 else roots.trixie(args.root13)
            built = deb if release == 12 else build_natively(report, release, lower, work)
            if not built:
                continue
            if not args.desktops and not args.in_session:
                run_release(report, release, lower, work, built)
                if built != deb:
                    run_upgrade(report, lower, work, deb, built)
            if not args.no_desktops:
                run_desktops(report, release, lower, work, built, args.lock_rounds,
                             args.desktops and args.desktops.split(","), args.in_session)
    finally:
        for system in report.live:
            system.stop()
        nspawn.remove_leftovers()
        if args.keep:
            print(f"the run's files: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    desktops.print_latency(report)
    desktops.print_facts(report)
    sys.exit(report.close())


if __name__ == "__main__":
    main()
