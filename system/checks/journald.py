"""What becomes of the service's records when journald goes away: restarted,
stopped while its sockets stay (a new connection starts it again), and
stopped with its sockets. Each step sends a datagram for another machine,
whose record names a MAC of its own, and looks for that record with the
system's own journalctl; the socket on the service's standard output says
whether journald kept its stream or the service had to open a new one."""

import time

from machinery.report import expect
from machinery.service import UNIT, ask_identity, main_pid, proc_status, send

JOURNALD = "systemd-journald.service"
SOCKETS = ["systemd-journald.socket", "systemd-journald-dev-log.socket",
           "systemd-journald-audit.socket"]


def _mark(system, n):
    """Sends a datagram for MAC 02-00-5A-4A-00-0n; returns that MAC."""
    mac = f"02-00-5A-4A-00-{n:02X}"
    send(system, 3, mac)
    return mac


def _reached(system, mac, timeout=10):
    """Whether the record naming mac is in the unit's journal within timeout."""
    deadline = time.monotonic() + timeout
    while True:
        out = system.run("journalctl", "--no-pager", "-o", "cat", "-u", UNIT, "--since=-5min",
                         check=False).stdout
        if f"targetMac={mac}" in out:
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)


def _active(system, unit):
    return system.run("systemctl", "is-active", unit, check=False).stdout.strip()


def _stream(system, pid):
    """The socket on the service's standard output, as "socket:[INODE]"."""
    return system.run("readlink", f"/proc/{pid}/fd/1").stdout.strip()


def _serving(system, pid):
    expect(main_pid(system) == pid, f"the service was restarted: {pid} -> {main_pid(system)}")
    answer, error = ask_identity(system)
    expect(answer, f"no answer to a query: {error}")


def sigpipe_ignored(system):
    """systemd starts the service with SIGPIPE ignored (IgnoreSIGPIPE=yes by
    default): a write to a stream whose reader is gone fails with EPIPE and
    ends nothing."""
    pid = main_pid(system)
    setting = system.run("systemctl", "show", "-P", "IgnoreSIGPIPE", UNIT).stdout.strip()
    ignored = proc_status(system, pid)["SigIgn"]
    sigpipe = 13
    expect(setting == "yes" and int(ignored, 16) & (1 << (sigpipe - 1)),
           f"IgnoreSIGPIPE={setting}, SigIgn {ignored}")
    return f"IgnoreSIGPIPE={setting}, SigIgn {ignored}"


def after_restart(system):
    """journald keeps its streams in the service manager's store across a
    restart, so the service's next records reach the new journald."""
    pid = main_pid(system)
    stream = _stream(system, pid)
    system.run("systemctl", "restart", JOURNALD)
    mac = _mark(system, 1)
    expect(_reached(system, mac), "the record after the restart never reached the journal")
    _serving(system, pid)
    expect(_stream(system, pid) == stream, f"the stream changed: {stream} -> {_stream(system, pid)}")
    return "the next record reached the journal on the same stream; same process"


def _word(reached):
    return "reached the journal" if reached else "lost"


def after_stop(system, measure, with_sockets):
    """journald stopped (and its sockets, when with_sockets): the service
    serves on; the records it writes meanwhile, and once journald is back,
    are looked for. Once journald runs again, the records reach it."""
    pid = main_pid(system)
    stream = _stream(system, pid)
    sockets = [s for s in SOCKETS if _active(system, s) == "active"]
    system.run("systemctl", "stop", *(sockets if with_sockets else []), JOURNALD)
    time.sleep(0.5)
    state = _active(system, JOURNALD)
    during = _mark(system, 2 if with_sockets else 3)
    time.sleep(1)
    _serving(system, pid)
    system.run("systemctl", "start", *(sockets if with_sockets else []), JOURNALD)
    # The service tries a new stream at most once a second: a few records,
    # a second apart, until one arrives.
    after = []
    while len(after) < 4 and not (after and _reached(system, after[-1], 1.5)):
        after.append(_mark(system, (0x10 if with_sockets else 0x20) + len(after)))
    reached_after = _reached(system, after[-1], 5)
    reached_during = _reached(system, during, 1)
    what = "journald and its sockets" if with_sockets else "journald"
    kept = "kept its stream" if _stream(system, pid) == stream else \
        "ended its stream, and the service opened a new one"
    detail = (f"journald {state} after the stop, {kept}; the record written while stopped "
              f"{_word(reached_during)}; after the start, record {len(after)} "
              f"{_word(reached_after)}")
    measure.figure(f"{system.name}: records when {what} stopped", detail)
    expect(reached_after, detail)
    _serving(system, pid)
    return detail
