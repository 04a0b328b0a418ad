"""What starts each test system's systemd: the one place that names the
starts and the default (check_system.py --boot, make check-system
SYSTEM_BOOT=). nspawn boots every release the rig runs and keeps what the
rig need not make itself; the rig's own start stays to tell a fault of
nspawn's from one of the service's (see README.md)."""

from machinery import nspawn, rig

BOOTS = {"own": rig.System, "nspawn": nspawn.NspawnSystem}
DEFAULT = "nspawn"
