"""The run's tables as it prints them at its end: the lock latency (inside
the session, then by datagram beside the floor), the lock facts, and the
figures."""

from measure.lockfacts import describe_listeners

FACTS_HEADER = ("| system | desktop | record | LockedHint after locked; session State "
                "| screen savers: GetActive before → after | activatable | xdg-screensaver status "
                "| Lock listeners (system bus) |")


def print_latency(measure):
    if measure.in_session:
        print("\nlock latency, the service inside the session (one round):")
        print("| system | desktop | method | datagram to locked | in the service |")
        print("|---|---|---|---|---|")
        for row in measure.in_session:
            print("| " + " | ".join(row[:3]) + f" | {row[3]} ms | {row[4]} ms |")
    if not measure.latency:
        return
    print("\nlock latency (medians):")
    print("| system | desktop | method | datagram to locked | in the service | floor | rounds "
          "| failed first |")
    print("|---|---|---|---|---|---|---|---|")
    for row in measure.latency:
        print("| " + " | ".join(str(v) for v in row[:3]) +
              f" | {row[3]} ms | {row[4]} ms | {row[5]} ms | {row[6]} | {row[7]} |")


def fact_row(name, desktop, f):
    """What confirms a lock: LockedHint, the screen savers' GetActive, who
    listens for logind's Lock, what xdg-screensaver makes of the session."""
    if "hint delay" in f:
        delay = f["hint delay"]
        hint = "never within 3 s" if delay is None else f"yes, {delay * 1000:.0f} ms"
    else:
        hint = f"{f.get('hint', '?')} → {f.get('hint after', '?')} (nothing locked)"
    before, after = f.get("savers", {}), f.get("after", {})
    states = ", ".join(f"{n}: {before.get(n, '-')} → {after.get(n, '-')}"
                       for n in dict.fromkeys(list(before) + list(after))) or "none"
    if "after at" in f:
        states += f" ({f['after at'] * 1000:.0f} ms after locked)"
    hint += f"; session {f.get('state after', '?')}"
    record = f.get("record", "")
    if f.get("warned"):
        record += f", then WARN {f['warned']}"
    return (f"| {name} | {desktop.label} | {record} | {hint} | {states} | "
            f"{', '.join(f.get('activatable', [])) or 'none'} | {f.get('xdg', '')} | "
            f"{describe_listeners(f.get('listeners'))} |")


def print_facts(measure):
    if measure.facts:
        print("\nlock facts (first round):\n" + FACTS_HEADER + "\n" + "|---" * 8 + "|")
        for row in measure.facts:
            print(fact_row(*row))


def print_figures(measure):
    if measure.figures:
        print("\nfigures:")
        for label, value in measure.figures:
            print(f"  {label}: {value}")
