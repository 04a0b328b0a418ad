#!/bin/sh
# Installs the Debian packages named as arguments that are missing. As root it
# runs apt-get; otherwise it prints the command to run and fails.
set -eu
missing=""
for pkg in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $pkg"
  fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && apt-get install -y$missing" >&2
  exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
# On a freshly booted machine unattended-upgrades often holds the dpkg lock
# for minutes: wait for it rather than fail. apt-get update takes the lists
# lock, which that option does not cover everywhere: try it again a while.
wait_lock="-o DPkg::Lock::Timeout=1800"
tries=0
# shellcheck disable=SC2086
until apt-get $wait_lock update -qq; do
  tries=$((tries + 1))
  [ "$tries" -lt 60 ] || exit 1
  echo "apt-get update failed; trying again in 30 s ($tries of 60)" >&2
  sleep 30
done
# shellcheck disable=SC2086
apt-get $wait_lock install -y -qq --no-install-recommends $missing
