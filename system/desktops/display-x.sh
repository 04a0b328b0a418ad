#!/bin/sh
# A display manager's X server on a machine without screen or VTs: Xvfb,
# with the arguments only a real X server takes (its VT, its seat, its log's
# verbosity, whose number is optional) left out. LightDM ignores SIGUSR1 in
# it and SDDM and GDM pass -displayfd, so Xvfb says when it is ready, as X
# does. LightDM runs it by its path, SDDM and GDM as /usr/bin/Xorg (the login
# images put a wrapper there).
# Usage (by the display manager): display-x.sh ARG...
skip=
for arg do
  shift
  case $skip in
    value) skip= && continue ;;
    number)
      skip=
      case $arg in *[!0-9]* | '') ;; *) continue ;; esac
      ;;
  esac
  case $arg in
    vt[0-9]* | vt-[0-9]* | -novtswitch | -keeptty) continue ;;
    -seat) skip=value && continue ;;
    -verbose | -logverbose) skip=number && continue ;;
  esac
  set -- "$@" "$arg"
done
exec Xvfb "$@" -screen 0 1280x800x24
