"""The Debian 13 root the rig boots: built once with mmdebstrap from the
machine's own Debian mirror and kept, since building takes about a minute
and a few hundred MB of downloads. A root whose package list differs from
PACKAGES is built again."""

import hashlib
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
# Where the built roots and images are kept between runs; another place for
# a run that must start cold, or a disk with more room.
CACHE = os.environ.get("ZARNU_RIG_CACHE", "/var/cache/zarnu-rig")

# What a test system needs: systemd with logind and polkit, the user's bus,
# the rig's tools (ip, python3 for the probe) and the stand-in screen saver.
PACKAGES = ["systemd", "systemd-sysv", "dbus", "dbus-user-session", "libpam-systemd",
            "polkitd", "iproute2", "python3", "dbus-bin", "dbus-tests", "procps", "passwd"]


def _read(path):
    """A stamp's text, or None when there is none yet."""
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def machine_mirror():
    """The first Debian mirror the machine's apt sources name."""
    candidates = ["/etc/apt/sources.list.d/debian.sources", "/etc/apt/sources.list"]
    for path in candidates:
        if not os.path.exists(path):
            continue
        with open(path) as f:
            for line in f:
                words = line.split()
                if words[:1] == ["URIs:"] and len(words) > 1:
                    return words[1]
                if words[:1] == ["deb"]:
                    uri = next(w for w in words[1:] if not w.startswith("["))
                    return uri
    raise RuntimeError("no Debian mirror in the machine's apt sources")


def trixie(root):
    return built_root(root, "trixie", PACKAGES)


def built_root(root, suite, packages):
    """A root of the Debian suite with packages, built with mmdebstrap from
    the machine's own mirror and kept at root; built again when the package
    list changed."""
    stamp = os.path.join(root, ".zarnu-rig-packages")
    want = " ".join(packages)
    if _read(stamp) == want:
        return root
    fresh = root + ".new"
    shutil.rmtree(fresh, ignore_errors=True)
    os.makedirs(os.path.dirname(root), exist_ok=True)
    mirror = machine_mirror()
    subprocess.run(["mmdebstrap", "--quiet", "--variant=apt", "--include=" + ",".join(packages),
                    suite, fresh, f"deb {mirror} {suite} main"],
                   check=True, stdin=subprocess.DEVNULL)
    with open(os.path.join(fresh, ".zarnu-rig-packages"), "w") as f:
        f.write(want)
    shutil.rmtree(root, ignore_errors=True)
    os.rename(fresh, root)
    return root


def desktop_layer(lower, image, packages, under=(), setup=None):
    """An image whose upper/ layers packages over lower, or over the images
    `under` (topmost first) over lower, then runs the shell command `setup`
    there; built again when the package list, the setup, the images under
    it, or the machine's own packages under a layer over / changed since it
    was built."""
    return _layer(packages, lower, image, "16G", under, setup)


def build_layer(lower, image):
    """An image whose upper/ layers what `make deb` installs over lower, for
    building the package natively there; built again when that list changes.
    Of a dependency with alternatives, the first, as Debian's build daemons
    take it (systemd-dev on Debian 13)."""
    listed = subprocess.run(["make", "-s", "--no-print-directory", "-C", SOURCE,
                             "deb-deps-list"], check=True, capture_output=True, text=True).stdout
    packages = [dep.split("|")[0].split("(")[0].strip() for dep in listed.splitlines()]
    return _layer(packages, lower, image, "4G")


def _layer(packages, lower, image, size, under=(), setup=None):
    stamp = image + ".stamp"
    want = " ".join(packages) + (f" setup: {setup}" if setup else "")
    for base in under:
        want += " " + (_read(base + ".stamp") or "")
    if lower == "/":
        with open("/var/lib/dpkg/status", "rb") as f:
            want += " " + hashlib.sha256(f.read()).hexdigest()
    if os.path.exists(image) and _read(stamp) == want:
        return image
    if os.path.exists(stamp):
        os.unlink(stamp)
    # On a fresh machine that boots only Debian 12, nothing has made it yet.
    os.makedirs(os.path.dirname(image), exist_ok=True)
    env = dict(os.environ, ZARNU_LAYER_SETUP=setup or "")
    subprocess.run(["sh", os.path.join(HERE, "layer.sh"), lower, image, size,
                    ":".join(under) or "-", *packages], check=True, stdin=subprocess.DEVNULL,
                   env=env)
    with open(stamp, "w") as f:
        f.write(want)
    return image
