# Sourced by stage.sh, layer.sh, build.sh, vm_disk.sh and nspawn.py's start.

# in_private_mounts EXTRA "$0" "$@", first thing in a script, runs the script
# once more in a private mount namespace (and in those that EXTRA, unshare's
# flags or "", adds), unless this is that run: every mount it makes goes with
# the namespace.
in_private_mounts() {
  [ -z "${ZARNU_PRIVATE_MOUNTS:-}" ] || return 0
  export ZARNU_PRIVATE_MOUNTS=1
  extra=$1
  shift
  # $extra unquoted: no flags at all when empty.
  exec unshare --mount $extra --propagation private "$@"
}

# mount_images IMAGES DIR mounts each layer
# image of IMAGES (colon-separated, topmost first) read-only under DIR and
# sets $layers to their upper/ directories, in order, each followed by ":",
# ready to stand before the rest of an overlay's lowerdir.
mount_images() {
  layers=
  n=0
  for img in $(echo "$1" | tr : ' '); do
    n=$((n + 1))
    mkdir "$2/image$n"
    mount -o loop,ro "$img" "$2/image$n"
    layers="$layers$2/image$n/upper:"
  done
}

# mount_stack BASE LAYER LOWER IMAGES mounts a system's root at BASE/root: a
# tmpfs at BASE holding a copy of LAYER (overlayfs refuses a layer that lies
# inside another) and the writable layer, over IMAGES' layers (none when
# empty) over LOWER.
mount_stack() {
  mount -t tmpfs -o mode=0755 zarnu-rig "$1"
  mkdir "$1/upper" "$1/work" "$1/root"
  cp -a "$2" "$1/layer"
  stack_lower=$3
  if [ -n "$4" ]; then
    mount_images "$4" "$1"
    stack_lower="$layers$stack_lower"
  fi
  mount -t overlay overlay \
    -o "lowerdir=$1/layer:$stack_lower,upperdir=$1/upper,workdir=$1/work" "$1/root"
}

# write_identity ROOT NAME gives the system at ROOT its own host name, hosts
# and a fresh machine id.
write_identity() {
  echo "$2" >"$1/etc/hostname"
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' "$2" \
    >"$1/etc/hosts"
  od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$1/etc/machine-id"
  echo >>"$1/etc/machine-id"
}
