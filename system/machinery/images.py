"""The layer images a desktop system boots with: each image built (once,
see roots.desktop_layer) over the images under it, its packages given by
the caller (desktops.packages)."""

import os
import time

from machinery import roots


def path(image):
    return os.path.join(roots.CACHE, f"{image.name}.img")


def stack(image, lower, packages):
    """The image files a system of `image` boots with, topmost first, each
    built over the ones under it; and the seconds each build took, by name."""
    files, built = [], {}
    for base in image.under:
        more, took = stack(base, lower, packages)
        files += more
        built.update(took)
    began = time.monotonic()
    stamp = path(image) + ".stamp"
    before = os.path.exists(stamp) and os.path.getmtime(stamp)
    roots.desktop_layer(lower, path(image), packages(image), files, image.setup)
    if not before or os.path.getmtime(stamp) != before:
        built[image.name] = time.monotonic() - began
    return [path(image)] + files, built
