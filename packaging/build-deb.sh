#!/bin/sh
# Builds the Debian package from the source tree it sits in, the Debian way
# (dpkg-buildpackage), moves what it made from the parent directory into
# DIST_DIR, and fails unless lintian finds no error and no warning.
# Usage: packaging/build-deb.sh [DIST_DIR [JOBS]]
set -eu
cd "$(dirname "$0")/.."
dist=${1:-dist}
jobs=${2:-$(nproc)}

# The .buildinfo and .changes carry the source's version, the packages their
# own, which names the release they were built on (see deb-version.sh).
version=$(dpkg-parsechangelog -S Version)
binary_version=$(packaging/deb-version.sh)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
base="zarnu-companion_${binary_version}_${arch}"

dpkg-buildpackage -b -us -uc -J"$jobs"

mkdir -p "$dist"
for f in "../$base.deb" "../zarnu-companion-dbgsym_${binary_version}_${arch}.deb" \
         "../zarnu-companion_${version}_${arch}.buildinfo" "../zarnu-companion_${version}_${arch}.changes"; do
  if [ -e "$f" ]; then mv -f "$f" "$dist/"; fi
done

lintian --fail-on error,warning --display-info "$dist/$base.deb"
echo "Package: $dist/$base.deb"
