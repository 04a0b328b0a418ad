#!/bin/sh
# Installs the Debian packages named as arguments that are missing. An
# argument with alternatives is a dependency written as debian/control writes
# it ("systemd-dev | systemd (<< 253-2~)"): apt decides whether it is met and
# what meets it, so one list serves Debian 12 and 13. As root it runs apt-get;
# otherwise it prints the command to run and fails.
set -eu
missing=""
unmet=""  # dependencies with alternatives, comma-separated: one apt-get satisfy
for pkg in "$@"; do
  case $pkg in
    *'|'*)
      # Met when apt would install nothing for it; unknown names count as unmet.
      if ! out=$(LC_ALL=C apt-get -s satisfy "$pkg" 2>/dev/null) ||
         printf '%s\n' "$out" | grep -q '^Inst '; then
        unmet="${unmet:+$unmet, }$pkg"
      fi ;;
    *)
      if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $pkg"
      fi ;;
  esac
done
[ -z "$missing$unmet" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update${missing:+ && apt-get install -y$missing}${unmet:+ && apt-get satisfy -y '$unmet'}" >&2
  exit 1
fi
echo "Installing:$missing${unmet:+ $unmet}"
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
if [ -n "$missing" ]; then
  # shellcheck disable=SC2086
  apt-get $wait_lock install -y -qq --no-install-recommends $missing
fi
if [ -n "$unmet" ]; then
  # shellcheck disable=SC2086
  apt-get $wait_lock satisfy -y -qq --no-install-recommends "$unmet"
fi
