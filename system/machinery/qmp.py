"""A QMP client: QEMU's machine protocol over a unix socket. Commands wait
for their return; events are kept, each with the host time QEMU gives it, by
a reader thread, so that a check can ask for one seen after a point.

Thread-safe: command() may be called from any thread, one at a time.
"""

import json
import socket
import threading
import time


class QmpError(Exception):
    pass


class Event:
    def __init__(self, message):
        self.name = message["event"]
        self.data = message.get("data", {})
        stamp = message.get("timestamp", {})
        self.time = stamp.get("seconds", 0) + stamp.get("microseconds", 0) / 1e6

    def __repr__(self):
        return f"{self.name} at {self.time:.3f}"


class Qmp:
    def __init__(self, path, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self._sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                self._sock.close()
                if time.monotonic() > deadline:
                    raise QmpError(f"no QMP socket at {path}")
                time.sleep(0.05)
        self._file = self._sock.makefile("r")
        self._file.readline()  # the greeting
        self.events = []
        self._returns = []
        self._cond = threading.Condition()
        self._send_lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.command("qmp_capabilities")

    def _read(self):
        for line in self._file:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            with self._cond:
                if "event" in message:
                    self.events.append(Event(message))
                else:
                    self._returns.append(message)
                self._cond.notify_all()
        with self._cond:
            self._returns.append({"error": {"desc": "QEMU closed the connection"}})
            self._cond.notify_all()

    def command(self, execute, timeout=30, **arguments):
        """The command's return value; QmpError for its error."""
        with self._send_lock:
            message = {"execute": execute}
            if arguments:
                message["arguments"] = arguments
            self._sock.sendall((json.dumps(message) + "\n").encode())
            with self._cond:
                if not self._cond.wait_for(lambda: self._returns, timeout):
                    raise QmpError(f"{execute}: no answer in {timeout} s")
                answer = self._returns.pop(0)
        if "error" in answer:
            raise QmpError(f"{execute}: {answer['error'].get('desc')}")
        return answer.get("return")

    def status(self):
        return self.command("query-status")["status"]

    def mark(self):
        """A point in the events, for wait_event."""
        with self._cond:
            return len(self.events)

    def wait_event(self, name, since, timeout):
        """The first event `name` after the mark `since`, or None."""
        def found():
            return next((e for e in self.events[since:] if e.name == name), None)
        with self._cond:
            self._cond.wait_for(found, timeout)
            return found()

    def close(self):
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._sock.close()
