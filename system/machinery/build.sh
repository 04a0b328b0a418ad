#!/bin/sh
# Builds the package natively on another Debian release, as a user there
# would: `make deb` on a copy of the source, in a chroot of LOWER with IMAGE's
# upper/ (what `make deb` installs, see layer.sh) layered over it and a
# writable tmpfs on top. SRC is bind-mounted at /src, so the package lands in
# SRC/dist. Everything is mounted in a private mount namespace and goes with
# it; the chroot has no network, so a build dependency missing from the layer
# fails the build instead of being downloaded unseen.
# Usage: build.sh LOWER IMAGE SRC JOBS
set -eu
. "$(dirname "$0")/images.sh"
in_private_mounts --net "$0" "$@"
lower=$1
image=$2
src=$3
jobs=$4

base=$(mktemp -d /tmp/zarnu-rig-build.XXXXXX)
trap 'umount -R "$base" 2>/dev/null; rmdir "$base" 2>/dev/null || true' EXIT
mount -t tmpfs tmpfs "$base"
mkdir "$base/image" "$base/upper" "$base/work" "$base/root"
mount -o loop,ro "$image" "$base/image"
mount -t overlay overlay \
  -o "lowerdir=$base/image/upper:$lower,upperdir=$base/upper,workdir=$base/work" "$base/root"
root=$base/root
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/tmp"
mkdir "$root/src"
mount --bind "$src" "$root/src"

chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  make -C /src --no-print-directory deb JOBS="$jobs"
