"""The identity query from the outside namespace: the exact answer over the
veth, and the same as zarnu-ctl shows and finds it."""

from machinery import rig
from machinery.report import expect
from machinery.service import ask_identity


def query(system, ctl):
    """The identity over the veth: byte for byte, and as zarnu-ctl shows and
    finds it."""
    hostname = system.run("hostname").stdout.strip()
    want = ('{"DeviceName":"%s","MacAddress":"%s","IpAddress":"%s","SubnetMask":"255.255.255.0"}'
            % (hostname, rig.SYSTEM_MAC.upper(), rig.SYSTEM_ADDRESS))
    answer, error = ask_identity(system)
    got = answer if answer is not None else error
    expect(got == want, f"got {got!r}, want {want!r}")
    shown = system.outside_run(ctl, "query", rig.SYSTEM_ADDRESS)
    for field in (hostname, rig.SYSTEM_MAC.upper(), rig.SYSTEM_ADDRESS, "255.255.255.0"):
        expect(field in shown.stdout, f"zarnu-ctl query shows no {field}: {shown.stdout}{shown.stderr}")
    # The link's /24 holds only the outside namespace and the system.
    found = system.outside_run(ctl, "scan", f"{rig.OUTSIDE_ADDRESS}/{rig.PREFIX_LENGTH}",
                               "--timeout", "300").stdout.splitlines()
    expect(len(found) == 2 and found[1].split() == [rig.SYSTEM_ADDRESS, rig.SYSTEM_MAC.upper(),
                                                     hostname, "255.255.255.0"],
           f"zarnu-ctl scan found: {found}")
    return want
