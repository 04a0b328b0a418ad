#!/usr/bin/env python3
"""Measures the service against the floor server and prints one Markdown
table, also written to bench/results.md.

Everything runs in a private network namespace (the driver re-executes
itself under `unshare -n`) holding loopback and one veth interface, which
gives both servers the same primary interface to report. In each round both
servers run side by side and take the same load in turn, service, floor,
floor, service; figures are medians over all runs. Needs root. Usage:
run.py --build-dir=DIR [--rounds=5] [--duration=3] [--conns=8]
[--silent=5000] [--startups=20] [--out=bench/results.md]"""

import argparse
import os
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import measure
import report

SERVICE_PORT = 20388
FLOOR_PORT = 20389
KINDS = ("service", "floor")
MAC = "02:00:00:b0:00:01"
ADDRESS, PREFIX, MASK = "192.0.2.10", 24, "255.255.255.0"
FAKE_TOOLS = ["loginctl", "qdbus6", "qdbus", "dbus-send", "xdg-screensaver", "systemctl"]


def enter_namespace():
    if os.environ.get("ZARNU_BENCH_NETNS") == "1":
        return
    if os.geteuid() != 0:
        sys.exit("run.py needs root: it makes a network namespace")
    os.environ["ZARNU_BENCH_NETNS"] = "1"
    os.execvp("unshare", ["unshare", "-n", "--", sys.executable] + sys.argv)


def set_up_namespace():
    for cmd in (["ip", "link", "set", "lo", "up"],
                ["ip", "link", "add", "bzbench0", "type", "veth", "peer", "name", "bzbench1"],
                ["ip", "link", "set", "bzbench0", "address", MAC, "up"],
                ["ip", "addr", "add", f"{ADDRESS}/{PREFIX}", "dev", "bzbench0"]):
        subprocess.run(cmd, check=True)
    # 5,000 silent peers cost a descriptor on each side, plus the load's own.
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(hard, 65536), max(hard, 65536)))
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def expected_answer():
    return ('{"DeviceName":"%s","MacAddress":"%s","IpAddress":"%s","SubnetMask":"%s"}'
            % (os.uname().nodename, MAC.upper(), ADDRESS, MASK))


class Bench:
    def __init__(self, args, tmp):
        self.args, self.tmp = args, tmp
        self.bin = lambda name: os.path.join(args.build_dir, name)
        self.loadgen = self.bin("bench/zarnu_loadgen")
        self.expect = expected_answer()
        self.samples = {"service": {}, "floor": {}}

    def add(self, kind, figure, value):
        self.samples[kind].setdefault(figure, []).append(value)

    def start(self, kind, env=None):
        log = os.path.join(self.tmp, f"{kind}.log")
        if kind == "service":
            return measure.Server([self.bin("zarnu-companion")], SERVICE_PORT, True, log, env)
        return measure.Server([self.bin("bench/zarnu_floor"), str(FLOOR_PORT)], FLOOR_PORT, False, log)

    def round(self, first):
        """Both servers run side by side, each loaded in turn in the order
        service, floor, floor, service, so that a change in the machine's
        speed during the round (other guests on the host) weighs on both
        alike. The idle one costs nothing meanwhile."""
        servers = {}
        try:
            for kind in KINDS:
                servers[kind] = server = self.start(kind)
                self.add(kind, "startup_ms", server.wait_listening())
                self.add(kind, "rss_start", measure.status(server.pid)["rss_kb"])
            fds = {kind: measure.open_fds(server.pid) for kind, server in servers.items()}
            for silent, suffix in ((0, ""), (self.args.silent, "_silent")):
                for kind in KINDS + KINDS[::-1]:
                    server = servers[kind]
                    r = measure.run_load(self.loadgen, server, server.port, self.expect,
                                         self.args.conns, self.args.duration, silent)
                    for key in ("cpu_us", "qps", "p99_us", "rss_kb", "threads"):
                        self.add(kind, key + suffix, r[key])
            if first:
                for kind, server in servers.items():
                    measure.settle(server.pid, fds[kind])
                ticks = {kind: measure.cpu_ticks(server.pid) for kind, server in servers.items()}
                time.sleep(10)
                for kind, server in servers.items():
                    self.add(kind, "idle_ticks", measure.cpu_ticks(server.pid) - ticks[kind])
        finally:
            for server in servers.values():
                server.stop()

    def startups(self, count):
        """Extra starts, service and floor in turn: where the C library lands
        in memory moves resident memory at start by some 100 KB from one
        start to the next, so it needs more samples than the rounds give."""
        for _ in range(count):
            for kind in KINDS:
                server = self.start(kind)
                try:
                    self.add(kind, "startup_ms", server.wait_listening())
                    self.add(kind, "rss_start", measure.status(server.pid)["rss_kb"])
                finally:
                    server.stop()

    def syscalls(self, kind, queries=2000):
        server = self.start(kind)
        try:
            server.wait_listening()
            calls = measure.count_syscalls(self.loadgen, server, server.port, self.expect, queries)
        finally:
            server.stop()
        self.add(kind, "syscalls", sum(calls.values()))
        return calls

    def lock_path(self, datagrams=100):
        """Datagram to first lock program, and programs run per lock."""
        tools = os.path.join(self.tmp, "tools")
        os.makedirs(tools)
        for name in FAKE_TOOLS:
            shutil.copy(self.bin("bench/zarnu_fake_tool"), os.path.join(tools, name))
        calls_log = os.path.join(tools, "calls.log")
        # Lock methods may run as the session's user, who must reach the tools
        # and the log.
        open(calls_log, "w").close()
        os.chmod(calls_log, 0o666)
        os.chmod(tools, 0o755)
        os.chmod(self.tmp, 0o755)
        env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        env["PATH"] = tools + ":" + env.get("PATH", "/usr/bin:/bin")
        datagram = ('{"MacAddress":"%s","Command":3}' % MAC.upper().replace(":", "-")).encode()
        server = self.start("service", env)
        sent = []
        try:
            server.wait_listening()
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
                for i in range(datagrams):
                    sent.append(time.monotonic_ns())
                    sock.sendto(datagram, ("127.0.0.1", SERVICE_PORT))
                    if not wait_for(lambda: server.log().count('msg="lock: screen locked') > i):
                        return None
        finally:
            server.stop()
        with open(calls_log) as f:
            calls = [(name, int(ns)) for name, ns in (line.split() for line in f)]
        bounds = sent[1:] + [float("inf")]
        latency, children = [], []
        for start, end in zip(sent, bounds):
            these = [(n, t) for n, t in calls if start <= t < end]
            children.append(len(these))
            first = [t for n, t in these if n == "qdbus6"]
            latency.append((first[0] - start) / 1e6 if first else float("nan"))
        self.add("service", "lock_ms", statistics.median(latency))
        self.add("service", "lock_children", statistics.median(children))
        return calls[: children[0]]


def wait_for(condition, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.0005)
    return False


def loadavg():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--duration", type=float, default=3)
    parser.add_argument("--conns", type=int, default=8)
    parser.add_argument("--silent", type=int, default=5000)
    parser.add_argument("--startups", type=int, default=20,
                        help="extra starts of each server for the start-up figures")
    parser.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "results.md"))
    args = parser.parse_args()
    enter_namespace()
    set_up_namespace()
    load = [loadavg()]
    with tempfile.TemporaryDirectory(prefix="zarnu-bench-") as tmp:
        bench = Bench(args, tmp)
        for n in range(args.rounds):
            print(f"round {n + 1}/{args.rounds}", file=sys.stderr, flush=True)
            bench.round(n == 0)
        bench.startups(args.startups)
        details = {kind: bench.syscalls(kind) for kind in KINDS}
        lock_calls = bench.lock_path()
        micro = measure.run_micro(bench.bin("bench/zarnu_micro_bench"))
    load.append(loadavg())
    text = report.render(bench.samples, details, lock_calls, micro, args, load)
    print(text)
    with open(args.out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
