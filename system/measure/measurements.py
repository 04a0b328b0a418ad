"""What a run measured, kept until its end: figures as (label, value), the
rows of the lock latency tables, and the lock facts of each desktop.

Not thread-safe; one per run.
"""


class Measurements:
    def __init__(self):
        self.figures = []
        self.latency = []      # rows of the lock latency table (latency.py)
        self.in_session = []   # rows of the in-session lock latency (in_session.py)
        self.facts = []        # (system, desktop, {fact: value}), lockfacts.py

    def figure(self, label, value):
        self.figures.append((label, value))

    def attempt(self, label, fn, *args):
        """fn(*args), or None when it failed, which a figure then says."""
        try:
            return fn(*args)
        except Exception as e:  # a measurement never fails the run or a check
            self.figure(label, f"not measured: {type(e).__name__}: {e}")
            return None

    def take(self, label, fn, *args):
        """The figure fn(*args) gives, under label; returns it (None: failed)."""
        value = self.attempt(label, fn, *args)
        if value is not None:
            self.figure(label, value)
        return value
