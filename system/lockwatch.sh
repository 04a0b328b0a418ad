#!/bin/sh
# Watches one desktop's screen locker until it reports locked, as the
# session's user, and prints when: "locked SECONDS" (since the epoch). With a
# command after the kind, runs it first and prints "start SECONDS" before it:
# the locker's own time, with no service in between. Gives up after 30 s.
# Usage: lockwatch.sh KIND [COMMAND...]
set -u
kind=$1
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

locked() {
  case $kind in
    kde5 | kde6)
      # GetActive alone says true even when the greeter crashed.
      active org.kde.screensaver /ScreenSaver org.freedesktop.ScreenSaver &&
        pgrep -u "$(id -u)" -f kscreenlocker_greet >/dev/null
      ;;
    gnome) active org.gnome.ScreenSaver /org/gnome/ScreenSaver org.gnome.ScreenSaver ;;
    mate) active org.mate.ScreenSaver /org/mate/ScreenSaver org.mate.ScreenSaver ;;
    cinnamon) active org.cinnamon.ScreenSaver /org/cinnamon/ScreenSaver org.cinnamon.ScreenSaver ;;
    # With Debian's preferences xscreensaver only blanks on logind's Lock;
    # LXQt's session then locks it.
    xscreensaver | lxqt) DISPLAY=:5 xscreensaver-command -time 2>/dev/null | grep -q 'screen locked' ;;
    budgie) active org.gnome.ScreenSaver /org/gnome/ScreenSaver org.gnome.ScreenSaver ;;
    xfce) active org.xfce.ScreenSaver /org/xfce/ScreenSaver org.xfce.ScreenSaver ;;
    # LightDM locks by switching seat0 to its greeter.
    xfce-lightdm)
      seat=$(loginctl show-seat seat0 -p ActiveSession --value 2>/dev/null)
      [ -n "$seat" ] && [ "$(loginctl show-session "$seat" -p Class --value)" = greeter ]
      ;;
    sway | sway-idle | labwc-idle) swaylock_detached ;;
    # A Lock monitor locks nothing.
    *) return 1 ;;
  esac
}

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
