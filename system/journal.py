"""The followed journal of a test system (/run/zarnu-rig/journal.json, one JSON
entry a line, written by the rig's follower unit) and the service's records in
it. Readable while the system runs and after it has ended."""

import json
import re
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


class Journal:
    def __init__(self, path):
        self.path = path

    def entries(self):
        out = []
        try:
            with open(self.path, errors="replace") as f:
                for line in f:
                    if line.endswith("\n"):
                        try:
                            out.append(Entry(json.loads(line)))
                        except ValueError:
                            pass
        except FileNotFoundError:
            pass
        return out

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

    def wait_for_record(self, msg, timeout=10.0, since=0.0):
        return self.wait_for(lambda e: e.identifier == SERVICE and e.record().get("msg") == msg,
                             timeout, since)
