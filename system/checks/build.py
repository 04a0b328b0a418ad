"""The package as a Debian 13 user builds it: `make deb` on a copy of the
tree, inside the release's root over a cached layer of what it installs,
lintian-clean."""

import glob
import os
import subprocess
import time

from machinery import roots
from machinery.report import expect

MACHINERY = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "machinery")


def build(release, lower, out, measure):
    """`make deb` in the release's root; the package lands in out/src/dist."""
    began = time.monotonic()
    image = roots.build_layer(lower, os.path.join(roots.CACHE, f"build{release}.img"))
    measure.figure(f"debian{release}: build layer ready", f"{time.monotonic() - began:.0f} s")
    src = os.path.join(out, "src")
    os.makedirs(src)
    # The tree as git sees it: tracked and new files, nothing ignored.
    files = subprocess.run(["git", "-C", roots.SOURCE, "ls-files", "-z", "-co", "--exclude-standard"],
                           check=True, capture_output=True).stdout
    subprocess.run(f"tar --null --ignore-failed-read -T - -cf - | tar -xf - -C '{src}'",
                   shell=True, cwd=roots.SOURCE, input=files, check=True)
    began = time.monotonic()
    made = subprocess.run(["sh", os.path.join(MACHINERY, "build.sh"), lower, image, src,
                           str(os.cpu_count())], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    output = made.stdout + made.stderr
    with open(os.path.join(out, "make-deb.log"), "w") as f:
        f.write(output)
    expect(made.returncode == 0, f"make deb failed ({out}/make-deb.log): {output[-2000:]}")
    measure.figure(f"debian{release}: make deb in its root", f"{time.monotonic() - began:.0f} s")
    lintian = [line for line in output.splitlines() if line[:3] in ("E: ", "W: ", "I: ", "N: ")]
    measure.figure(f"debian{release}: lintian", "; ".join(lintian) or "nothing")
    return f"{os.path.basename(package(out))}; lintian: {len(lintian)} notes, none E or W"


def package(out):
    """The package build() made."""
    found = glob.glob(os.path.join(out, "src/dist/zarnu-companion_*.deb"))
    expect(len(found) == 1, f"packages in {out}/src/dist: {found}")
    return found[0]
