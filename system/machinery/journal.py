"""The followed journal of a test system (/run/zarnu-rig/journal.json, one JSON
entry a line, written by the rig's follower unit) and the service's records in
it. Readable while the system runs and after it has ended."""

import json
import os
import re
import subprocess
import time

SERVICE = "zarnu-companion"
_FIELD = re.compile(r'(\w+)=("(?:[^"\\]|\\.)*"|\S*)')


class Entry:
    def __init__(self, fields):
        self.fields = fields
        self.time = int(fields.get("__REALTIME_TIMESTAMP", "0")) / 1e6
        self.identifier = fields.get("SYSLOG_IDENTIFIER", "")
        message = fields.get("MESSAGE", "")
        if isinstance(message, list):  # journald's form for bytes that are not UTF-8
            message = bytes(message).decode(errors="replace")
        self.message = message
        self.unit = fields.get("_SYSTEMD_UNIT", "")

    def record(self):
        """The service's record as {key: value}, quotes and escapes undone."""
        out = {}
        for key, value in _FIELD.findall(self.message):
            if value.startswith('"'):
                value = json.loads(value)
            out[key] = value
        return out

    def __repr__(self):
        return f"{self.identifier}: {self.message}"


def _parse(lines):
    out = []
    for line in lines:
        if line.endswith("\n"):
            try:
                out.append(Entry(json.loads(line)))
            except ValueError:
                pass
    return out


class Journal:
    def __init__(self, path, kept=None):
        self.path = path
        self.kept = kept

    def entries(self):
        try:
            with open(self.path, errors="replace") as f:
                return _parse(f)
        except FileNotFoundError:
            return []

    def kept_entries(self):
        """What journald wrote to disk: after a system's end, the follower
        may have been stopped before it read the last records."""
        out = subprocess.run(["journalctl", "--directory", self.kept, "--output=json", "--no-pager"],
                             capture_output=True, text=True, errors="replace")
        return _parse(line + "\n" for line in out.stdout.splitlines())

    def service_records(self, since=0.0):
        return [e for e in self.entries() if e.identifier == SERVICE and e.time >= since]

    def wait_for(self, predicate, timeout=10.0, since=0.0):
        """The first entry after `since` that satisfies predicate, or None."""
        deadline = time.monotonic() + timeout
        while True:
            for e in self.entries():
                if e.time >= since and predicate(e):
                    return e
            if time.monotonic() > deadline:
                return None
            time.sleep(0.05)

    def records_through(self, prefix, since, timeout=10.0):
        """The service's entries from `since` on, once one whose msg starts
        with `prefix` is among them (or what there is at the timeout)."""
        self.wait_for(lambda e: e.identifier == SERVICE and
                      e.record().get("msg", "").startswith(prefix), timeout, since)
        return self.service_records(since)

    def wait_for_record(self, msg, timeout=10.0, since=0.0):
        return self.wait_for(lambda e: e.identifier == SERVICE and e.record().get("msg") == msg,
                             timeout, since)


def wait_for_text(path, text, timeout):
    """A file the system writes into the share, once it holds `text`; what it
    holds when the time is up otherwise ("" while it does not exist)."""
    deadline = time.monotonic() + timeout
    while True:
        content = ""
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                content = f.read()
        if text in content or time.monotonic() > deadline:
            return content
        time.sleep(0.05)
