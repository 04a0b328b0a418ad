#!/bin/sh
# The first program of a test system: runs as PID 1 of fresh pid, mount, uts,
# ipc, net and cgroup namespaces (made by rig.py with unshare), builds the
# system's root and hands over to systemd.
#
# The root is an overlay: LAYER (the rig's own files, copied to a tmpfs, since
# overlayfs refuses a layer that lies inside another) over LOWER (one or more
# read-only layers, colon-separated, the machine's own / for Debian 12), under
# a writable layer on that tmpfs, which lives as long as the namespace.
# SHARE, a directory of the test run, appears at /run/zarnu-rig: the rig and
# the system exchange files there (the package, the followed and the kept
# journal, the recorded sleep requests), also after the system has ended.
#
# This is a test harness, not a boundary: the system's root is the machine's
# root with most capabilities. It only keeps the system off the machine's
# devices, clock, modules and network.
# STAGE is an empty directory of the rig's for the tmpfs. IMAGE, if given, is
# a file system image whose upper/ is one more layer (the desktops, see
# layer.sh), between LAYER and LOWER; or several, colon-separated, topmost
# first.
# Usage: stage.sh NAME LAYER LOWER SHARE STAGE [IMAGE]
set -eu
. "$(dirname "$0")/images.sh"
name=$1
layer=$2
lower=$3
share=$4
base=$5
image=${6:-}

# Nothing mounted here may reach the machine's mount table.
mount --make-rprivate /
mount_stack "$base" "$layer" "$lower" "$image"
root=$base/root

# The system's own identity.
hostname "$name"
write_identity "$root" "$name"

# /proc with the kernel's settings read-only, but the namespace's own network
# settings writable; /sys read-only.
mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
mount --bind "$root/proc/sys" "$root/proc/sys"
mount --bind "$root/proc/sys/net" "$root/proc/sys/net"
mount -o remount,bind,ro,nosuid,nodev,noexec "$root/proc/sys"
if [ -e "$root/proc/sysrq-trigger" ]; then
  mount --bind -o ro "$root/proc/sysrq-trigger" "$root/proc/sysrq-trigger"
fi
mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
# cgroup v2 alone: the namespace's root is the cgroup the rig made for it.
mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 "$root/sys/fs/cgroup"
# The machine's kernel offers no sleep state; logind refuses a suspend unless
# one is listed. The system's sleep services only record the request.
echo 'freeze mem disk' >"$base/power-state"
mount --bind "$base/power-state" "$root/sys/power/state"

# A /dev of its own: the usual nodes, a new pty instance, shared memory.
mount -t tmpfs -o mode=0755,nosuid,size=4m dev "$root/dev"
for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
  IFS=: read -r file major minor <<EOF
$node
EOF
  mknod -m 0666 "$root/dev/$file" c "$major" "$minor"
done
mkdir "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"

mount -t tmpfs -o mode=0755,nosuid,nodev run "$root/run"
mount -t tmpfs -o mode=1777,nosuid,nodev tmp "$root/tmp"
mkdir "$root/run/zarnu-rig"
mount --bind "$share" "$root/run/zarnu-rig"
# The journal kept on disk, in SHARE: the rig reads it after the system has
# ended, for the last records of a reboot or poweroff.
mkdir -p "$share/journal" "$root/var/log/journal"
mount --bind "$share/journal" "$root/var/log/journal"

cd "$root"
mkdir -p oldroot
pivot_root . oldroot
umount -l /oldroot
rmdir /oldroot
# systemd skips making / shared in a container; without it, what logind
# mounts later on /run/user/UID never reaches a service's own mount namespace.
# (pivot_root refuses a shared root, so this comes after it.)
mount --make-rshared /

# What a test system never needs: the machine's modules, clock, raw I/O,
# accounting, security modules and kernel log.
exec /usr/bin/env -i container="zarnu-rig" \
  /usr/bin/setpriv \
  --bounding-set=-sys_module,-sys_rawio,-sys_time,-wake_alarm,-sys_pacct,-mac_admin,-mac_override,-syslog \
  /lib/systemd/systemd
