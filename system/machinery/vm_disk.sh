#!/bin/sh
# Makes a kernel guest's disk: ROOT (a guest root, see vm_image.py) under a
# writable tmpfs layer, the rig's guest files (LAYER, copied over it), the
# packages DEB... installed there by dpkg as apt would (their units enabled,
# none started), then the whole tree written into OUT, a fresh ext4 image of
# SIZE. ZARNU_GUEST_SETUP, when set, is a shell command run there last (the
# opt-ins a guest is booted with). Everything is mounted in a private mount
# namespace and goes with it.
# Usage: vm_disk.sh ROOT LAYER OUT SIZE DEB...
set -eu
. "$(dirname "$0")/images.sh"
in_private_mounts "" "$0" "$@"
lower=$1
layer=$2
out=$3
size=$4
shift 4

base=$(mktemp -d /tmp/zarnu-rig-disk.XXXXXX)
trap 'umount -R "$base" 2>/dev/null; rmdir "$base" 2>/dev/null || true' EXIT
mount -t tmpfs tmpfs "$base"
mkdir "$base/upper" "$base/work" "$base/root"
mount -t overlay overlay -o "lowerdir=$lower,upperdir=$base/upper,workdir=$base/work" "$base/root"
root=$base/root
rm -f "$out.log"
cp -a "$layer/." "$root/"
mkdir "$root/tmp/debs"
for deb in "$@"; do cp "$deb" "$root/tmp/debs/"; done
mount -t proc proc "$root/proc"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
# Quiet unless it fails: what it said is in OUT.log.
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    "$@" >>"$out.log" 2>&1 || { cat "$out.log" >&2; return 1; }
}
if [ $# -gt 0 ]; then
  in_root sh -c 'dpkg -i /tmp/debs/*.deb'
fi
if [ -n "${ZARNU_GUEST_SETUP:-}" ]; then
  in_root sh -euc "$ZARNU_GUEST_SETUP"
fi
rm -rf "$root/usr/sbin/policy-rc.d" "$root/tmp/debs"
umount "$root/proc"
rm -f "$out"
truncate -s "$size" "$out"
mkfs.ext4 -q -F -d "$root" "$out"
