"""The suite: every check by name, in the order it runs, and the system each
runs on. One system per release for the service's own checks, one without
polkit, one for the way between the releases' builds, and one per desktop
image for the desktops' locks and the checks inside their sessions."""

import os
import signal
import time
from dataclasses import dataclass

import desktops
from checks import kernel, kernel_wake
from checks import doctor_firewall
from checks import (build, desktop_lock, doctor_lock, doctor_port, in_session, journald, lifecycle,
                    lock, login, package, power, query, sandbox, upgrade, user_unit, wake)
from desktops import live
from machinery import boots, images, roots, session
from machinery import vm, vm_image
from machinery.service import UNIT
from measure import latency, lockfacts, tables

# The Wake-on-LAN opt-in.
WAKE_UNIT = "zarnu-companion-wake.service"


@dataclass
class Run:
    report: object      # machinery.report.Report
    measure: object     # measure.measurements.Measurements
    ctl: str            # the packaged zarnu-ctl, run from the outside namespace
    methods: object     # machinery.lock_methods.LockMethods
    work: str           # the run's directory
    rounds: int = 1     # locks per desktop
    copy_rounds: int = 2  # rounds of each pattern of copies on a kernel guest
    system: type = boots.BOOTS[boots.DEFAULT]  # what boots each system (machinery/boots.py)


def boot(run, label, lower, deb, image=None, polkit=True):
    """A booted system with the package installed, or None."""
    system = run.system(label, lower, run.work, image, polkit)
    run.report.live.append(system)
    began = time.monotonic()
    if not run.report.check(f"{label}: boots to running", system.boot):
        return None
    run.measure.figure(f"{label}: boot to running", f"{time.monotonic() - began:.1f} s")
    if not run.report.check(f"{label}: the package installs with apt", package.install_package,
                            system, deb):
        return None
    return system


def release(run, number, lower, deb):
    label = f"debian{number}"
    m = run.measure
    system = boot(run, label, lower, deb)
    if system:
        c = run.report.check
        c(f"{label}: the unit is enabled and active", package.enabled_and_active, system)
        c(f"{label}: the unit systemd runs is the file dpkg owns", package.unit_owned, system)
        c(f"{label}: the first records are the service's start records",
          package.start_records_first, system)
        c(f"{label}: capabilities, no new privileges, seccomp", sandbox.capabilities, system)
        c(f"{label}: read-only system, private /tmp", sandbox.mounts, system)
        c(f"{label}: the unit's sandbox refuses what it claims to", sandbox.sandbox, system)
        c(f"{label}: systemd rates the sandbox", sandbox.exposure, system, m)
        c(f"{label}: a query over the veth gets the exact answer", query.query, system, run.ctl)
        doctor_port.system_checks(c, system, label)
        c(f"{label}: systemctl start returns when the service serves", lifecycle.start_to_ready,
          system, run.ctl, m)
        c(f"{label}: lock through the user's bus, from the unit's sandbox", lock.lock_direct,
          system, m, run.methods)
        c(f"{label}: lock without a screen saver goes to logind", lock.lock_loginctl, system, m)
        c(f"{label}: restart while UDP 20388 is taken", lifecycle.restart_when_port_taken,
          system, run.ctl, m, "udp")
        c(f"{label}: restart while TCP 20388 is taken", lifecycle.restart_when_port_taken,
          system, run.ctl, m, "tcp")
        c(f"{label}: systemctl stop ends it within a second, no child left",
          lifecycle.stop_cleanly, system)
        c(f"{label}: sleep reaches logind", power.sleep, system, m)
        c(f"{label}: the Wake-on-LAN units, enabled, arm at start, before sleep and at stop",
          wake.units, system, m)
        # Last before the reboot: once journald's sockets were stopped and
        # started, logind's records no longer reached the journal (Debian 12).
        c(f"{label}: the service runs with SIGPIPE ignored", journald.sigpipe_ignored, system)
        c(f"{label}: records reach the journal after journald restarts", journald.after_restart,
          system)
        c(f"{label}: records once journald is stopped and started", journald.after_stop, system,
          m, False)
        c(f"{label}: records once journald and its sockets are stopped and started",
          journald.after_stop, system, m, True)
        c(f"{label}: a reboot datagram reboots the system", power.power, system, m, 1,
          "reboot", signal.SIGHUP)
        system.stop()
    # logind takes power and lock requests from root without polkit too,
    # and the unit keeps no capability for them.
    system = boot(run, f"{label}-off", lower, deb, polkit=False)
    if system:
        run.report.check(f"{label}: lock without a screen saver goes to logind, polkit absent",
                         lock.lock_loginctl, system, m)
        run.report.check(f"{label}: a poweroff datagram powers the system off, polkit absent",
                         power.power, system, m, 0, "shutdown", signal.SIGINT)
        system.stop()


def _guest(run, number, deb, suffix="", nic="rtl8139", setup=""):
    """A kernel guest of the release with the package installed, started and
    answering, or None."""
    name = f"debian{number}-vm{suffix}"
    disk = vm_image.disk(vm_image.root(number), name, [deb],
                         os.path.join(run.work, name + ".img"), setup)
    guest = vm.Guest(name, disk, vm_image.boot_files(vm_image.root(number)), run.work, nic)
    run.report.live.append(guest)
    if run.report.check(f"debian{number}: kernel: {name} boots and the service answers",
                        kernel.boots, guest, run.measure):
        return guest
    guest.stop()
    return None


def kernel_stage(run, number, deb):
    """The package on the release's own kernel under QEMU: real sleep and
    resume, copies of a command across a resume, reboot and poweroff."""
    label = f"debian{number}: kernel"
    c = run.report.check
    m = run.measure
    guest = _guest(run, number, deb, setup=doctor_port.at_boot())
    if guest:
        c(f"{label}: doctor: Wake-on d before arming, and not armed", doctor_port.guest_wake, guest,
          "warn", ["Wake-on d", "not armed"])
        before = kernel.mark(guest)
        if c(f"{label}: a sleep datagram suspends the guest for real (QMP suspended)",
             kernel.sleeps, guest, m):
            c(f"{label}: woken by QMP, the service answers and carries out the next datagram, "
              "its records of both sides in the journal", kernel.wakes_and_serves, guest, m, before)
        c(f"{label}: copies of a sleep datagram never undo a wake",
          kernel.copies_never_undo_a_wake, guest, m, run.copy_rounds)
        c(f"{label}: copies of a shutdown datagram never undo a wake",
          kernel.shutdown_copies_never_undo_a_wake, guest)
        c(f"{label}: no child of the service notifies systemd in its name",
          kernel.no_stray_notifications, guest)
        c(f"{label}: without the Wake-on-LAN opt-in the NIC stays unarmed, and zarnu-ctl wake "
          "--wait times out", kernel_wake.unarmed_wake_times_out, guest, run.ctl)
        c(f"{label}: a reboot datagram resets the guest and the service answers again",
          kernel.reboots, guest, m)
        c(f"{label}: a poweroff datagram powers the guest off (QMP SHUTDOWN)",
          kernel.powers_off, guest, m)
        guest.stop()
    opt_in = f"systemctl enable {WAKE_UNIT}"
    guest = _guest(run, number, deb, "-armed", setup=doctor_port.at_boot(opt_in))
    if guest:
        c(f"{label}: doctor: Wake-on g after arming", doctor_port.guest_wake, guest, "ok",
          ["Wake-on g"])
        if c(f"{label}: Wake-on-LAN opt-in: d at boot, g as the guest goes to sleep",
             kernel_wake.armed_for_sleep, guest):
            c(f"{label}: zarnu-ctl wake --wait wakes the armed guest by its magic packet",
              kernel_wake.wake_wait_wakes, guest, run.ctl, m)
        c(f"{label}: Wake-on-LAN opt-in: armed again for the next sleep", kernel_wake.armed_again,
          guest)
        c(f"{label}: Wake-on-LAN opt-in: armed before a poweroff", kernel_wake.armed_for_poweroff,
          guest, m)
        guest.stop()
    guest = _guest(run, number, deb, "-e1000", nic="e1000", setup=doctor_port.at_boot(opt_in))
    if guest:
        c(f"{label}: doctor: the e1000 cannot wake", doctor_port.guest_wake, guest, "fail",
          ["cannot wake"])
        c(f"{label}: Wake-on-LAN opt-in on an e1000: a clear record, and the sleep goes on",
          kernel_wake.unarmable_nic, guest)
        guest.stop()


def doctor(run, number, lower, deb):
    """`zarnu-ctl doctor` inside booted systems, each verdict beside what the
    service then does."""
    doctor_firewall.checks(run, number, lower, deb, boot)


def build_natively(run, number, lower):
    """The package built by `make deb` inside the release's root, or None."""
    out = os.path.join(run.work, f"build{number}")
    if run.report.check(f"debian{number}: make deb builds the package there, lintian-clean",
                        build.build, number, lower, out, run.measure):
        return build.package(out)
    return None


def upgrade_and_back(run, lower, old, new):
    """The Debian 12 build, then the Debian 13 build over it, then back."""
    system = boot(run, "debian13-upgrade", lower, old)
    if not system:
        return
    c = run.report.check
    c("debian13: the Debian 12 build serves", upgrade.serving, system, run.ctl, old)
    c("debian13: the Debian 13 build over it keeps the unit, enabled, serving", upgrade.replace,
      system, run.ctl, new)
    c("debian13: back to the Debian 12 build keeps the unit, enabled, serving", upgrade.replace,
      system, run.ctl, old, "--allow-downgrades")
    c("debian13: purging then leaves no unit and no enablement", upgrade.purged, system)
    system.stop()


def _desktop_lock(run, system, label, desktop):
    verb = {"locked": "locks", "nothing": "to nothing that locks is not confirmed on",
            "blanked": "only blanks (the service cannot tell) on"}[desktop.outcome]
    facts = lockfacts.LockFacts(run.measure, system, desktop)
    seen = []
    doctor = doctor_lock.Prediction()
    locked = run.report.check(f"{label}: one datagram {verb} {desktop.label}", desktop_lock.case,
                              system, desktop, run.rounds, facts, seen, doctor)
    run.report.check(f"{label}: doctor: the lock prediction on {desktop.label} is what the "
                     "datagram then did", doctor_lock.agrees, doctor, desktop.outcome == "nothing")
    print("  facts " + tables.fact_row(*run.measure.facts[-1]), flush=True)
    if locked and desktop.outcome == "locked":
        latency.measure_case(run.measure, system, desktop, run.methods, seen)


def _in_session(run, system, label, inside, power_too):
    """The in-session checks on one booted system: `inside` locked, those
    of them with a login case logged in with the unit enabled, and with
    `power_too` the user unit itself, a text login, the sleep and its
    refusal."""
    c = run.report.check
    m = run.measure
    if power_too:
        session.add_user(system)
        c(f"{label}: in-session: the package's user unit is enabled for nobody",
          user_unit.enabled_for_nobody, system)
        c(f"{label}: in-session: beside the system unit the user unit exits 1 on the taken port",
          user_unit.beside_system_unit, system)
    system.run("systemctl", "stop", UNIT)
    try:
        for desktop in inside:
            doctor = doctor_lock.Prediction()
            c(f"{label}: in-session {desktop.label}: one datagram locks it", in_session.lock_case,
              system, m, desktop, doctor)
            c(f"{label}: doctor: in-session {desktop.label}: the user's prediction is what the "
              "datagram then did", doctor_lock.agrees, doctor)
        for desktop in (d for d in inside if d.login):
            doctor = doctor_lock.Prediction()
            c(f"{label}: login {desktop.label}: the enabled user unit starts by itself, once, "
              "and one datagram locks it", login.case, system, m, desktop, doctor)
            c(f"{label}: doctor: login {desktop.label}: the user's prediction is what the "
              "datagram then did", doctor_lock.agrees, doctor)
        if power_too:
            c(f"{label}: login: a text login leaves the enabled user unit stopped",
              login.text_login, system)
        if power_too:
            c(f"{label}: in-session: the user unit's sandbox holds", user_unit.sandbox, system, m)
            c(f"{label}: in-session sleep: a datagram suspends through logind", user_unit.sleep,
              system, m)
            c(f"{label}: in-session sleep: another user's inhibitor refuses it, nothing sleeps",
              user_unit.sleep_refused, system, m)
    finally:
        system.run("systemctl", "start", UNIT, check=False)


def _stats_ways(system):
    ways = lockfacts.stats_ways(system)
    return ", ".join(f"{k} {'works' if v else 'refused'}" for k, v in ways.items())


def _image_size(name):
    return os.stat(os.path.join(roots.CACHE, name + ".img")).st_blocks * 512


def desktops_of(run, number, lower, deb, words=None, in_session_only=False):
    """Every desktop of the release, one system per image they run on; then,
    on the same system, those with an in-session case with the service inside
    their session, and the user unit's own checks once per release.
    in_session_only: only the in-session checks."""
    label = f"debian{number}"
    chosen = desktops.chosen(number, words)
    if in_session_only:
        chosen = [d for d in chosen if d.in_session]
    # The user unit's own checks and its power: once per release, unless
    # only some desktops' lock checks were asked for.
    power_too = in_session_only or not words
    for image in dict.fromkeys(d.image for d in chosen):
        stack, built = images.stack(image, lower, desktops.packages)
        for name, took in built.items():
            size = run.measure.attempt(f"image {name}: built", _image_size, name)
            if size is not None:
                run.measure.figure(f"image {name}: built", f"{took:.0f} s, {size / 1e9:.1f} GB")
        system = boot(run, f"{label}-{image.name}", lower, deb, ":".join(stack))
        if not system:
            continue
        live.prepare(system)
        run.measure.take(f"{system.name}: Debug.Stats.GetAllMatchRules as root", _stats_ways,
                         system)
        for desktop in (d for d in chosen if d.image == image and not in_session_only):
            _desktop_lock(run, system, label, desktop)
        inside = [d for d in chosen if d.image == image and d.in_session]
        if inside or (power_too and in_session_only):
            _in_session(run, system, label, inside, power_too)
            power_too = False
        system.stop()
