#!/bin/sh
# LightDM's X server on a machine without screen or VTs: Xvfb, with the
# arguments only a real X server takes (its VT, its seat) left out. LightDM
# ignores SIGUSR1 in it, so Xvfb says when it is ready, as X does.
# Usage (by LightDM): lightdm-x.sh ARG...
skip=
for arg do
  shift
  if [ -n "$skip" ]; then
    skip=
    continue
  fi
  case $arg in
    vt[0-9]* | -novtswitch | -keeptty) continue ;;
    -seat) skip=1 && continue ;;
  esac
  set -- "$@" "$arg"
done
exec Xvfb "$@" -screen 0 1280x800x24
