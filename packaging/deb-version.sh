#!/bin/sh
# The version of the binary package: the changelog's, plus the Debian release
# it is built on (0.1.0+deb12, 0.1.0+deb13). The builds differ (the unit's
# directory follows the release), and a machine upgraded from Debian 12 must
# see the Debian 13 build as newer: under one version for both, apt takes the
# new build for the one installed and keeps the old files.
# Testing and unstable carry no release number: "debsid", newer than any.
set -eu
cd "$(dirname "$0")/.."
. /etc/os-release
case ${ID:-}:${VERSION_ID:-} in
  debian:) release=debsid ;;
  debian:*) release=deb$VERSION_ID ;;
  *) release=$(printf '%s%s' "${ID:-linux}" "${VERSION_ID:-}" | tr -cd 'a-z0-9.') ;;
esac
echo "$(dpkg-parsechangelog -S Version)+$release"
