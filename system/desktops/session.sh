#!/bin/sh
# Starts one desktop as the session's own program: run by
# `su -l USER -c 'exec session.sh SCRIPT'` under pam_systemd, so it lives in
# the user's logind session, headless, on the user's bus. SCRIPT is the
# desktop's part (desktops/desktop.py writes it): its start function, which
# ends by exec'ing the session's program, with the helpers below at hand.
# Usage: session.sh SCRIPT
set -eu
script=$1
export XDG_RUNTIME_DIR="/run/user/$(id -u)"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"

# Waits up to 10 s for a socket to appear.
wait_for_socket() {
  i=0
  while [ ! -S "$1" ] && [ "$i" -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
}
wait_for_socket "$XDG_RUNTIME_DIR/bus"

# An X server of the session's own for the X11 lockers, up once it has
# written its display number (-displayfd): its socket alone proves nothing,
# since a server killed with an earlier session leaves it behind, and a Qt
# session that finds no server aborts. Waits up to 20 s.
start_x() {
  ready="$XDG_RUNTIME_DIR/xvfb.display"
  Xvfb :5 -nolisten tcp -displayfd 3 -screen 0 1280x800x24 3>"$ready" >"$XDG_RUNTIME_DIR/xvfb.log" 2>&1 &
  i=0
  while [ ! -s "$ready" ] && [ "$i" -lt 400 ]; do sleep 0.05; i=$((i + 1)); done
  export DISPLAY=:5
}

# A session as GDM and LightDM start one: the variables they give it from its
# session file, the session file's command run by Debian's Xsession for X11.
start_session() {
  file=$1
  name=$(basename "$file" .desktop)
  export XDG_SESSION_DESKTOP="$name" DESKTOP_SESSION="$name"
  XDG_CURRENT_DESKTOP=$(sed -n 's/^DesktopNames=//p' "$file" | sed 's/;$//; s/;/:/g')
  export XDG_CURRENT_DESKTOP
  command=$(sed -n 's/^Exec=//p' "$file" | head -n 1)
  if [ "${file#/usr/share/xsessions/}" != "$file" ]; then
    export XDG_SESSION_TYPE=x11
    start_x
    exec /etc/X11/Xsession "$command"
  fi
  # wlroots compositors without a GPU, screen or input devices.
  export XDG_SESSION_TYPE=wayland WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1
  exec $command
}

. "$script"
start
