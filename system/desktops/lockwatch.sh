#!/bin/sh
# Watches one desktop's screen locker until it reports locked, as the
# session's user, and prints when: "locked SECONDS" (since the epoch). With a
# command after the script, runs it first and prints "start SECONDS" before
# it: the locker's own time, with no service in between. Gives up after 30 s.
# SCRIPT is the desktop's part (desktops/desktop.py writes it): its locked
# function, with the helpers below at hand.
# Usage: lockwatch.sh SCRIPT [COMMAND...]
set -u
script=$1
shift
export XDG_RUNTIME_DIR="/run/user/$(id -u)"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"

active() {
  dbus-send --session --print-reply --dest="$1" "$2" "$3.GetActive" 2>/dev/null |
    grep -q 'boolean true'
}

# swaylock -f leaves its parent (swayidle's shell) once it holds the lock.
swaylock_detached() {
  for pid in $(pgrep -u "$(id -u)" -x swaylock); do
    ppid=$(ps -o ppid= -p "$pid" | tr -d ' ')
    [ -n "$ppid" ] || continue
    parent=$(ps -o comm= -p "$ppid")
    case $parent in swayidle | sh) ;; *) return 0 ;; esac
  done
  return 1
}

. "$script"

if [ $# -gt 0 ]; then
  echo "start $(date +%s.%N)"
  "$@" >/dev/null 2>&1 &
fi
i=0
while [ "$i" -lt 1500 ]; do
  if locked; then
    echo "locked $(date +%s.%N)"
    exit 0
  fi
  sleep 0.02
  i=$((i + 1))
done
echo "not locked after 30 s"
exit 1
