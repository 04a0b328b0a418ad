"""The checks: each function takes a booted System (and what it needs
besides), raises CheckFailed naming what it saw when the service, its unit
or the package does not hold what they claim, and may return a detail for
the "ok:" line. suite.py names them and says on which system each runs."""
