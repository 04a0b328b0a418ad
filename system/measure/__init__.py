"""The measurements, apart from pass/fail: figures (times, ratings, what a
system offers), the lock latency tables and the lock facts. A measurement
may reuse what a check observed, but never decides one: whatever it runs
goes through Measurements.take, and a failed one is a figure that says so."""
