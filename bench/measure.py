"""Process probes for the benchmark driver: servers started and stopped by pid,
their CPU time, memory and threads read from /proc, listening ports read from
/proc/net, and runs of the load generator, the system call counter and the
microbenchmarks. Everything here acts in the caller's network namespace."""

import json
import os
import signal
import subprocess
import threading
import time

TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """utime + stime of the whole process, all threads included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def status(pid):
    """VmRSS in kB and the thread count."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            values[key] = rest.split()
    return {"rss_kb": int(values["VmRSS"][0]), "threads": int(values["Threads"][0])}


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def settle(pid, fds, timeout=30.0):
    """Waits until the process is back to `fds` descriptors, i.e. has seen
    every peer of the last load go, so that an idle window starts idle."""
    deadline = time.monotonic() + timeout
    while open_fds(pid) > fds and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.5)


def listening(port, udp):
    """Whether a socket of this namespace listens on the port (any address)."""
    wanted = ":%04X" % port
    path, state = ("/proc/net/udp", "07") if udp else ("/proc/net/tcp", "0A")
    with open(path) as f:
        next(f)
        for line in f:
            fields = line.split()
            if fields[1].endswith(wanted) and fields[3] == state:
                return True
    return False


class Server:
    """A server child process, its standard output sent to a file."""

    def __init__(self, argv, port, udp, log_path, env=None):
        self.port, self.udp, self.log_path = port, udp, log_path
        self.started_ns = time.monotonic_ns()
        with open(log_path, "wb") as log:
            self.proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL, env=env)
        self.pid = self.proc.pid

    def wait_listening(self, timeout=10.0):
        """Milliseconds from exec to every port listening."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if listening(self.port, False) and (not self.udp or listening(self.port, True)):
                return (time.monotonic_ns() - self.started_ns) / 1e6
            if self.proc.poll() is not None:
                break
            time.sleep(0.0002)
        raise RuntimeError(f"{self.proc.args[0]} is not listening; see {self.log_path}")

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class Sampler(threading.Thread):
    """Largest RSS and thread count of a process while a load runs."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.done = pid, {"rss_kb": 0, "threads": 0}, threading.Event()

    def run(self):
        while not self.done.wait(0.02):
            now = status(self.pid)
            for key in self.peak:
                self.peak[key] = max(self.peak[key], now[key])

    def finish(self):
        self.done.set()
        self.join()
        return self.peak


def parse_pairs(line):
    return {k: float(v) for k, v in (item.split("=", 1) for item in line.split()[1:])}


def run_load(loadgen, server, port, expect, conns, duration, silent):
    """One synchronised load run; the server is sampled when the measured
    phase starts and when it ends, while silent connections are still held."""
    argv = [loadgen, f"--port={port}", f"--conns={conns}", f"--duration={duration}",
            f"--silent={silent}", f"--expect={expect}", "--sync=1"]
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        ready = proc.stdout.readline()
        if not ready.startswith("ready"):
            raise RuntimeError(f"load generator failed to start: {ready!r}")
        ticks = cpu_ticks(server.pid)
        sampler = Sampler(server.pid)
        sampler.start()
        proc.stdin.write("go\n")
        proc.stdin.flush()
        result_line = proc.stdout.readline()
        ticks = cpu_ticks(server.pid) - ticks
        peak = sampler.finish()
        held = status(server.pid)
        proc.stdin.write("done\n")
        proc.stdin.close()
        if proc.wait(timeout=60) != 0 or not result_line.startswith("result"):
            raise RuntimeError(f"load generator reported a failure: {result_line!r}")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    result = parse_pairs(result_line)
    result["cpu_us"] = ticks * 1e6 / TICKS_PER_SECOND / result["answered"]
    result["rss_kb"] = held["rss_kb"]
    result["threads"] = max(peak["threads"], held["threads"])
    return result


def count_syscalls(loadgen, server, port, expect, queries):
    """System calls per answered query, by name, with strace attached to
    every thread of the server for `queries` sequential queries."""
    out_path = server.log_path + ".strace"
    tracer = subprocess.Popen(["strace", "-f", "-c", "-q", "-o", out_path, "-p", str(server.pid)],
                              stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while not all_traced(server.pid) and time.monotonic() < deadline:
            time.sleep(0.01)
        subprocess.run([loadgen, f"--port={port}", "--conns=1", "--warmup=0", "--duration=60",
                        f"--queries={queries}", f"--expect={expect}"],
                       check=True, stdout=subprocess.DEVNULL)
    finally:
        tracer.send_signal(signal.SIGINT)
        tracer.wait()
    calls = {}
    with open(out_path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 4 and fields[0][0].isdigit() and fields[-1] != "total":
                calls[fields[-1]] = int(fields[3]) / queries
    return calls


def all_traced(pid):
    for tid in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{tid}/status") as f:
            if any(line.startswith("TracerPid:\t0") for line in f):
                return False
    return True


def run_micro(binary):
    """Microbenchmark name -> nanoseconds of CPU per iteration."""
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_min_time=0.3"],
                         check=True, capture_output=True, text=True).stdout
    return {b["name"]: b["cpu_time"] for b in json.loads(out)["benchmarks"]}
