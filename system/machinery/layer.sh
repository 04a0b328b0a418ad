#!/bin/sh
# Builds a layer of extra packages (the desktops) over a system's root: apt
# runs in a chroot over an overlay of LOWER whose writable layer lives in
# IMAGE, an ext4 file system image. The image is a file system of its own
# because overlayfs refuses a layer inside another, and LOWER may be the
# machine's own /. Everything is mounted in a private mount namespace and
# goes with it: nothing of the build stays mounted. UNDER, unless "-", names
# images (colon-separated, topmost first) whose layers lie between LOWER and
# this one, as they will when the system boots. ZARNU_LAYER_SETUP, when set,
# is a shell command run in the chroot after the packages are installed.
# Usage: layer.sh LOWER IMAGE SIZE UNDER PACKAGE...
set -eu
. "$(dirname "$0")/images.sh"
in_private_mounts "" "$0" "$@"
lower=$1
image=$2
size=$3
under=$4
shift 4

rm -f "$image"
truncate -s "$size" "$image"
mkfs.ext4 -q -F "$image"
base=$(mktemp -d /tmp/zarnu-rig-layer.XXXXXX)
# The mounts would go with the namespace anyway, but the directory stays on
# the machine unless it is free to remove.
trap 'umount -R "$base" 2>/dev/null; rmdir "$base" 2>/dev/null || true' EXIT
mount -t tmpfs tmpfs "$base"
mkdir "$base/image" "$base/root"
mount -o loop "$image" "$base/image"
if [ "$under" != - ]; then
  mount_images "$under" "$base"
  lower="$layers$lower"
fi
mkdir "$base/image/upper" "$base/image/work"
mount -t overlay overlay \
  -o "lowerdir=$lower,upperdir=$base/image/upper,workdir=$base/image/work" "$base/root"
root=$base/root
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/run"
mount -t tmpfs tmpfs "$root/tmp"
# Name resolution as the machine has it, for the downloads only.
mount --bind /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null ||
  cp /etc/resolv.conf "$root/etc/resolv.conf"

# Maintainer scripts must not start services in a chroot.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
export DEBIAN_FRONTEND=noninteractive
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
  apt-get -qq update
# Time, which CI counts: no fsync for each unpacked file (a build that fails
# leaves no stamp and is made again), and no manual page index, which nothing
# in a test system reads.
rm -f "$root/var/lib/man-db/auto-update"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
  apt-get -y -qq --no-install-recommends -o Dpkg::Use-Pty=0 \
  -o Dpkg::Options::=--force-unsafe-io install "$@"
chroot "$root" apt-get -qq clean
# What the image changes besides its packages (which units are enabled).
if [ -n "${ZARNU_LAYER_SETUP:-}" ]; then
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin sh -euc "$ZARNU_LAYER_SETUP"
fi
rm -f "$root/usr/sbin/policy-rc.d"
umount "$root/etc/resolv.conf" 2>/dev/null || true
rm -rf "$base/image/work"
