"""make check-system: the Debian package on real systems.

Boots Debian 12 (the machine's own root) and Debian 13 (a root built once
with mmdebstrap and kept), each with systemd as PID 1 of fresh namespaces,
installs the package with apt and checks the running service by name: on
Debian 12 the given package, on Debian 13 the package built there with
`make deb`, and the way from the one to the other and back. Ends with
"N passed, N failed"; exits 1 when any check failed.

Usage: check_system.py --deb DEB --lock-methods FILE [--release 12|13|all]
                       [--root13 DIR] [--lock-rounds N] [--no-desktops | --desktops LIST]
                       [--in-session] [--boot own|nspawn] [--keep]
                       [--no-kernel | --only-kernel] [--copy-rounds N]

The machinery is in machinery/, the checks and their order in checks/
(checks/suite.py), the desktops in desktops/, the figures and tables in
measure/; see README.md.
"""

import argparse
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from checks import suite  # noqa: E402
from machinery import boots, lock_methods, nspawn, rig, roots  # noqa: E402
from machinery.report import Report, fatal  # noqa: E402
from measure import tables  # noqa: E402
from measure.measurements import Measurements  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--lock-methods", required=True, metavar="FILE",
                        help="the service's lock methods in the order it tries them: "
                        "NAME<TAB>PROGRAM<TAB>yes|no a line, yes when its success proves a lock")
    parser.add_argument("--release", default="all", choices=["12", "13", "all"])
    parser.add_argument("--root13", default=os.path.join(roots.CACHE, "trixie"))
    parser.add_argument("--keep", action="store_true", help="keep the run's files")
    parser.add_argument("--lock-rounds", type=int, default=1,
                        help="locks per desktop, each by datagram and directly (the floor)")
    parser.add_argument("--no-desktops", action="store_true", help="leave the desktops out")
    parser.add_argument("--desktops", help="only these desktops (comma-separated: families, images "
                        "or words of their names), and no other checks")
    parser.add_argument("--in-session", action="store_true",
                        help="only the in-session checks: the user unit inside the desktops' "
                        "sessions (with --desktops, of those) and its power checks")
    parser.add_argument("--no-kernel", action="store_true",
                        help="leave out the guests QEMU boots on each release's own kernel")
    parser.add_argument("--only-kernel", action="store_true",
                        help="only the kernel guests' checks, with the given package on both releases")
    parser.add_argument("--only-doctor", action="store_true",
                        help="only the doctor's checks, with the given package on both releases")
    parser.add_argument("--copy-rounds", type=int, default=2,
                        help="rounds of each pattern of copies of a command on a kernel guest")
    parser.add_argument("--boot", default=boots.DEFAULT, choices=sorted(boots.BOOTS),
                        help="what starts each system's systemd")
    args = parser.parse_args()
    if os.geteuid() != 0:
        fatal("needs root")
    try:
        methods = lock_methods.read(args.lock_methods)
    except lock_methods.LockMethodsError as e:
        fatal(str(e))

    def interrupted(signum, frame):
        raise KeyboardInterrupt(signal.Signals(signum).name)
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)

    # One run at a time of each prefix: a run clears what an earlier one
    # left, and would clear a live run's systems just the same.
    name = "zarnu-check-system"
    if rig.PREFIX != rig.DEFAULT_PREFIX:
        name = rig.PREFIX + "-check-system"
    lock = open(f"/run/{name}.lock", "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        print("check-system: waiting for another run to end", flush=True)
        fcntl.flock(lock, fcntl.LOCK_EX)
    work_pattern = os.path.join(tempfile.gettempdir(), name + "-*")
    nspawn.remove_leftovers([work_pattern])
    work = tempfile.mkdtemp(prefix=name + "-")
    run = suite.Run(report=Report(), measure=Measurements(),
                    ctl=os.path.join(work, "pkg/usr/bin/zarnu-ctl"), methods=methods, work=work,
                    rounds=args.lock_rounds, system=boots.BOOTS[args.boot],
                    copy_rounds=args.copy_rounds)
    subprocess.run(["dpkg-deb", "-x", args.deb, os.path.join(work, "pkg")], check=True)
    try:
        deb = os.path.abspath(args.deb)
        for release in (12, 13):
            if args.release not in (str(release), "all"):
                continue
            if args.only_kernel:
                suite.kernel_stage(run, release, deb)
                continue
            lower = "/" if release == 12 else roots.trixie(args.root13)
            if args.only_doctor:
                suite.doctor(run, release, lower, deb)
                continue
            built = deb if release == 12 else suite.build_natively(run, release, lower)
            if not built:
                continue
            if not args.desktops and not args.in_session:
                suite.release(run, release, lower, built)
                if built != deb:
                    suite.upgrade_and_back(run, lower, deb, built)
                suite.doctor(run, release, lower, built)
                if not args.no_kernel:
                    suite.kernel_stage(run, release, built)
            if not args.no_desktops:
                suite.desktops_of(run, release, lower, built,
                                  args.desktops and args.desktops.split(","), args.in_session)
    finally:
        for system in run.report.live:
            system.stop()
        nspawn.remove_leftovers()
        if args.keep:
            print(f"the run's files: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    tables.print_latency(run.measure)
    tables.print_facts(run.measure)
    tables.print_figures(run.measure)
    sys.exit(run.report.close())


if __name__ == "__main__":
    main()
