"""Turns the benchmark samples into the Markdown results table."""

import math
import statistics

# key, label, scale applied to the median, decimals, and the bar as (text,
# test of the service's median s against the floor's f and the floor's other
# medians fl), or None when there is no bar.
ROWS = [
    ("cpu_us", "Server CPU per query, µs", 1, 1, ("≤ 1.15 × floor", lambda s, f, fl: s <= 1.15 * f)),
    ("qps", "Queries per second", 1, 0, None),
    ("p99_us", "p99 latency, µs", 1, 0, ("≤ 1.2 × floor", lambda s, f, fl: s <= 1.2 * f)),
    ("cpu_us_silent", "Server CPU per query, 5,000 silent peers, µs", 1, 1, None),
    ("qps_silent", "Queries per second, 5,000 silent peers", 1, 0, None),
    ("p99_us_silent", "p99 latency, 5,000 silent peers, µs", 1, 0,
     ("≤ 1.2 × floor", lambda s, f, fl: s <= 1.2 * f)),
    ("syscalls", "System calls per query (strace -c -f)", 1, 1, None),
    ("rss_start", "Resident memory at start, MB", 1 / 1024, 2,
     ("≤ 1.5 × floor", lambda s, f, fl: s <= 1.5 * f)),
    ("rss_kb", "Resident memory after load, MB", 1 / 1024, 2, None),
    ("rss_kb_silent", "Resident memory holding 5,000 silent peers, MB", 1 / 1024, 2,
     ("≤ 1.5 × floor at start + 1 MB", lambda s, f, fl: s <= 1.5 * fl.get("rss_start", 0) + 1024)),
    ("threads", "Threads, most seen under load", 1, 0, ("≤ 3", lambda s, f, fl: s <= 3)),
    ("threads_silent", "Threads, most seen with 5,000 silent peers", 1, 0, ("≤ 3", lambda s, f, fl: s <= 3)),
    ("idle_ticks", "CPU ticks over 10 s idle", 1, 0, ("0", lambda s, f, fl: s == 0)),
    ("startup_ms", "Exec to ports listening, ms", 1, 1, None),
    ("lock_ms", "Lock: datagram to first lock program, ms", 1, 1, None),
    ("lock_children", "Lock: child programs per lock", 1, 0, None),
]


def median(samples, key):
    values = samples.get(key)
    return statistics.median(values) if values else None


def cell(value, scale, decimals):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "—"
    return f"{value * scale:,.{decimals}f}"


def rounds(samples, key):
    return ", ".join(f"{v:.1f}" for v in samples.get(key, [])) or "none"


def row(label, s, f, fl, scale, decimals, bar):
    ratio = f"{s / f:.2f}" if s is not None and f else "—"
    verdict = ""
    if bar and s is not None:
        verdict = "yes" if bar[1](s, f or 0, fl) else "**no**"
    bar_text = bar[0] if bar else ""
    return f"| {label} | {cell(s, scale, decimals)} | {cell(f, scale, decimals)} | {ratio} | {bar_text} | {verdict} |"


def render(samples, syscalls, lock_calls, micro, args, load):
    service, floor = samples["service"], samples["floor"]
    lines = ["| Figure | Service | Floor | Service/floor | Bar | Met |", "|---|---|---|---|---|---|"]
    floor_medians = {key: median(floor, key) or 0 for key in floor}
    for key, label, scale, decimals, bar in ROWS:
        lines.append(row(label, median(service, key), median(floor, key), floor_medians, scale, decimals, bar))
    for name, ns in micro.items():
        lines.append(f"| Micro: {name.removeprefix('BM_')}, ns | {ns:,.0f} | | | | |")
    lines += [
        "",
        f"Medians over {args.rounds} rounds; in each, the service and the floor ran side by side and took the "
        "same load in turn, service, floor, floor, service "
        f"({args.conns} queries in flight, {args.duration:g} s a run, loopback in a private network namespace, "
        "service log to a file); the ratio column is service/floor, and the last two columns say what the "
        "service must reach and whether it did. The start-up figures (resident memory at start, exec to "
        f"ports listening) also take {args.startups} more starts of each server, in turn. "
        f"Load average of the machine: {load[0]} at the start, {load[1]} at the end; other work on it "
        "shows in latency and queries per second far more than in CPU time per query.",
        "",
        "Server CPU per query in each run, µs: service " + rounds(service, "cpu_us") + "; floor "
        + rounds(floor, "cpu_us") + ".",
        "",
        "System calls per answered query:",
        "",
        "| System call | Service | Floor |",
        "|---|---|---|",
    ]
    names = sorted(set(syscalls["service"]) | set(syscalls["floor"]),
                   key=lambda n: -max(syscalls["service"].get(n, 0), syscalls["floor"].get(n, 0)))
    for name in names:
        lines.append(f"| {name} | {syscalls['service'].get(name, 0):.2f} | {syscalls['floor'].get(name, 0):.2f} |")
    lines += ["", "Programs run by one lock: " +
              (", ".join(name for name, _ in lock_calls) if lock_calls else "no lock happened") + "."]
    return "\n".join(lines) + "\n"
