"""Named checks and their outcome: "ok: NAME (detail)" or "FAIL: NAME: why",
and a closing "N passed, N failed" line. A check is any function: it fails
by raising (CheckFailed through expect, or anything else when the rig
itself broke), and may return the detail shown.

Not thread-safe; one Report per run.
"""

import sys
import time
import traceback


class CheckFailed(Exception):
    pass


def expect(condition, why):
    if not condition:
        raise CheckFailed(why)


class Report:
    def __init__(self):
        self.passed = 0
        self.failed = []
        self.live = []     # systems booted in this run, stopped at its end

    def check(self, name, fn, *args):
        """Runs fn(*args); a string it returns is the detail shown."""
        start = time.monotonic()
        try:
            detail = fn(*args)
        except CheckFailed as e:
            self._fail(name, str(e))
            return False
        except Exception as e:  # the rig itself broke: still a named failure
            self._fail(name, f"{type(e).__name__}: {e}\n{traceback.format_exc()}")
            return False
        took = time.monotonic() - start
        suffix = f" ({detail})" if detail else ""
        print(f"ok: {name}{suffix} [{took:.1f} s]", flush=True)
        self.passed += 1
        return True

    def _fail(self, name, why):
        print(f"FAIL: {name}: {why}", flush=True)
        self.failed.append(name)

    def close(self):
        if self.failed:
            print("\nfailed checks:")
            for name in self.failed:
                print(f"  {name}")
        print(f"\n{self.passed} passed, {len(self.failed)} failed", flush=True)
        return 1 if self.failed else 0


def fatal(message):
    print(f"check-system: {message}", file=sys.stderr, flush=True)
    sys.exit(2)
