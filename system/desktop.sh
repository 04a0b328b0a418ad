#!/bin/sh
# Starts one desktop's screen locker as the session's own program: run by
# `su -l USER -c 'exec desktop.sh KIND'` under pam_systemd, so the locker
# lives in the user's logind session, headless, on the user's bus. Whole
# desktops (Budgie, LXQt, sway, labwc) start as their display manager starts
# them, from their session file, and start their lockers themselves.
# Usage: desktop.sh kde5|kde6|gnome|mate|cinnamon|xscreensaver|budgie|lxqt|
#                   sway|sway-idle|labwc-idle|monitor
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

# The idle daemon line of sway's and labwc's manuals: swaylock on logind's
# Lock signal. Neither starts a locker otherwise.
IDLE="swayidle -w timeout 300 'swaylock -f' before-sleep 'swaylock -f' lock 'swaylock -f'"

case $kind in
  budgie) start_session /usr/share/xsessions/budgie-desktop.desktop ;;
  lxqt)
    # What lxqt-session's first-login dialog writes once the user picks the
    # window manager it offers (xfwm4, the only one installed).
    mkdir -p "$HOME/.config/lxqt"
    printf '[General]\nwindow_manager=xfwm4\n' >"$HOME/.config/lxqt/session.conf"
    start_session /usr/share/xsessions/lxqt.desktop
    ;;
  sway) start_session /usr/share/wayland-sessions/sway.desktop ;;
  sway-idle)
    mkdir -p "$HOME/.config/sway"
    { cat /etc/sway/config; echo "exec $IDLE"; } >"$HOME/.config/sway/config"
    start_session /usr/share/wayland-sessions/sway.desktop
    ;;
  labwc-idle)
    mkdir -p "$HOME/.config/labwc"
    echo "$IDLE &" >"$HOME/.config/labwc/autostart"
    start_session /usr/share/wayland-sessions/labwc.desktop
    ;;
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
  monitor)
    # Another user's program, in a text login, that waits for logind's Lock
    # signal and locks nothing.
    exec dbus-monitor --system "type='signal',interface='org.freedesktop.login1.Session',member='Lock'"
    ;;
  *)
    echo "unknown desktop $kind" >&2
    exit 2
    ;;
esac
