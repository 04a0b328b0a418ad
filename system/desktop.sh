#!/bin/sh
# Starts one desktop's screen locker as the session's own program: run by
# `su -l USER -c 'exec desktop.sh KIND'` under pam_systemd, so the locker
# lives in the user's logind session, headless, on the user's bus.
# Usage: desktop.sh kde5|kde6|gnome|mate|cinnamon|xscreensaver
set -eu
kind=$1
export XDG_RUNTIME_DIR="/run/user/$(id -u)"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"

# Waits up to 10 s for a socket to appear.
wait_for_socket() {
  i=0
  while [ ! -S "$1" ] && [ "$i" -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
}
wait_for_socket "$XDG_RUNTIME_DIR/bus"

# An X server of the session's own for the X11 lockers.
start_x() {
  Xvfb :5 -nolisten tcp -screen 0 1280x800x24 >"$XDG_RUNTIME_DIR/xvfb.log" 2>&1 &
  wait_for_socket /tmp/.X11-unix/X5
  export DISPLAY=:5
}

case $kind in
  kde5 | kde6)
    # Otherwise it locks by itself after five idle minutes.
    mkdir -p "$HOME/.config"
    printf '[Daemon]\nAutolock=false\nLockOnResume=false\n' >"$HOME/.config/kscreenlockerrc"
    kwin=/usr/bin/kwin_wayland
    if [ "$kind" = kde5 ]; then
      # Plasma 5's kwin_wayland carries cap_sys_resource, which this
      # machine's bounding set lacks: exec would fail. A plain copy runs.
      cp "$kwin" "$XDG_RUNTIME_DIR/kwin_wayland"
      kwin=$XDG_RUNTIME_DIR/kwin_wayland
    fi
    export XDG_SESSION_TYPE=wayland
    exec "$kwin" --virtual --width 1280 --height 800 --socket wayland-zarnu
    ;;
  gnome)
    export XDG_SESSION_TYPE=wayland
    exec gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x800
    ;;
  mate)
    start_x
    exec mate-screensaver --no-daemon
    ;;
  cinnamon)
    start_x
    exec cinnamon-screensaver --hold
    ;;
  xscreensaver)
    # Locking is a preference, off by default: then a lock only blanks.
    printf 'lock:\tTrue\nlockTimeout:\t0:00:00\nsplash:\tFalse\n' >"$HOME/.xscreensaver"
    start_x
    exec xscreensaver -no-splash
    ;;
  *)
    echo "unknown desktop $kind" >&2
    exit 2
    ;;
esac
