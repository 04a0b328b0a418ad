"""The disk a kernel guest boots: a root of the release built once with
mmdebstrap (the rig's own package list, a kernel, ethtool) and kept, and for
each guest an ext4 image of it with the package installed and the rig's guest
files laid in, which the guest sees as /dev/vda. The kernel and initramfs it
boots are the root's own, handed to QEMU directly.

Functions only; needs root.
"""

import glob
import os
import shutil
import subprocess

from machinery import rig, roots

CODENAMES = {12: "bookworm", 13: "trixie"}
# Beside the rig's own list: a kernel with its initramfs, udev to load the
# NIC's driver, and ethtool for the rig's report of the NIC's wake setting.
PACKAGES = roots.PACKAGES + ["linux-image-amd64", "initramfs-tools", "udev", "kmod", "ethtool"]
HERE = os.path.dirname(os.path.abspath(__file__))
# The guest's serial ports beyond the console: the followed journal, and the
# NIC's wake setting as the rig's hooks read it.
JOURNAL_PORT = "/dev/ttyS1"
WAKE_PORT = "/dev/ttyS2"
# Writes "WHEN WAKE-ON" a line on the wake port: Wake-on as ethtool prints
# it for the first NIC, "-" when it has none.
REPORTER = "/usr/local/sbin/zarnu-rig-wake-report"
WAKE_REPORT = f"""#!/bin/sh
wake=$(ethtool eth0 2>/dev/null | sed -n 's/^[[:space:]]*Wake-on: //p')
printf '%s %s\\n' "$1" "${{wake:--}}" >{WAKE_PORT}
"""
SLEEP_HOOK = f"#!/bin/sh\nexec {REPORTER} sleep-$1\n"
SHUTDOWN_HOOK = f"#!/bin/sh\nexec {REPORTER} $1\n"
NETWORK_UNIT = f"""[Unit]
Description=The rig's address on the first NIC, and its wake setting at boot
DefaultDependencies=no
BindsTo=sys-subsystem-net-devices-eth0.device
After=sys-subsystem-net-devices-eth0.device
# Before the package's Wake-on-LAN unit arms it at boot, when enabled.
Before=network.target zarnu-companion-wake.service

[Service]
Type=oneshot
RemainAfterExit=yes
# The report first: once the service answers, it is there.
ExecStart=/bin/stty -F {WAKE_PORT} raw -echo
ExecStart={REPORTER} boot
ExecStart=/sbin/ip addr add {rig.SYSTEM_ADDRESS}/{rig.PREFIX_LENGTH} dev eth0
ExecStart=/sbin/ip link set eth0 up

[Install]
WantedBy=sysinit.target
"""
JOURNAL_UNIT = f"""[Unit]
Description=The journal, followed on a serial port for the test rig
DefaultDependencies=no
After=systemd-journald.service

[Service]
ExecStart=/bin/sh -c 'stty -F {JOURNAL_PORT} raw -echo; \\
  exec journalctl --follow --all --output=json --lines=all >{JOURNAL_PORT}'

[Install]
WantedBy=sysinit.target
"""
# Beside the rig's own masked units: the consoles the rig does not log in on.
MASKED = [u for u in rig.MASKED_UNITS if u != "systemd-networkd.service"]


def root(release):
    """The release's guest root, built when its package list changed."""
    codename = CODENAMES[release]
    return roots.built_root(os.path.join(roots.CACHE, f"guest-{codename}"), codename, PACKAGES)


def boot_files(root_dir):
    """The root's kernel and initramfs."""
    kernel = sorted(glob.glob(os.path.join(root_dir, "boot/vmlinuz-*")))[-1]
    initrd = sorted(glob.glob(os.path.join(root_dir, "boot/initrd.img-*")))[-1]
    return kernel, initrd


def _write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def _layer(layer, name):
    units = os.path.join(layer, "etc/systemd/system")
    wants = os.path.join(units, "sysinit.target.wants")
    os.makedirs(wants)
    for unit in MASKED:
        os.symlink("/dev/null", os.path.join(units, unit))
    for unit, text in (("zarnu-rig-net.service", NETWORK_UNIT),
                       ("zarnu-rig-journal.service", JOURNAL_UNIT)):
        _write(os.path.join(units, unit), text)
        os.symlink("../" + unit, os.path.join(wants, unit))
    _write(layer + REPORTER, WAKE_REPORT, 0o755)
    _write(os.path.join(layer, "usr/lib/systemd/system-sleep/zarnu-rig-wake"), SLEEP_HOOK, 0o755)
    _write(os.path.join(layer, "usr/lib/systemd/system-shutdown/zarnu-rig-wake"), SHUTDOWN_HOOK,
           0o755)
    _write(os.path.join(layer, "etc/fstab"), "/dev/vda / ext4 rw 0 1\n")
    _write(os.path.join(layer, "etc/hostname"), name + "\n")
    _write(os.path.join(layer, "etc/hosts"), f"127.0.0.1\tlocalhost\n127.0.1.1\t{name}\n")
    _write(os.path.join(layer, "etc/machine-id"), os.urandom(16).hex() + "\n")


def disk(root_dir, name, debs, out, setup=""):
    """An ext4 image at `out` of root_dir with the packages installed by
    dpkg, the rig's guest files laid in, and the shell command `setup` run
    there last."""
    layer = out + ".layer"
    shutil.rmtree(layer, ignore_errors=True)
    _layer(layer, name)
    env = dict(os.environ, ZARNU_GUEST_SETUP=setup)
    subprocess.run(["sh", os.path.join(HERE, "vm_disk.sh"), root_dir, layer, out, "2G",
                    *[os.path.abspath(d) for d in debs]],
                   check=True, stdin=subprocess.DEVNULL, env=env)
    shutil.rmtree(layer, ignore_errors=True)
    return out
