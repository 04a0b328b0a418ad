#!/bin/sh
# The Debian package, checked from the outside: `make deb` in a scratch copy
# of the tree (lintian runs there), then the files the package holds, its
# maintainer scripts, unit, manual pages, bash completion, ufw profile and firewalld service,
# and an install, remove and purge into a scratch root.
# Usage: packaging/package_test.sh [DEB]   (given a .deb, the build is skipped)
# Needs root, and what `make deb` installs.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d /tmp/zarnu-package-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT INT TERM
failures=0

# check WHAT COMMAND...: runs the command, prints its output only on failure.
check() {
  what=$1
  shift
  if "$@" >"$scratch/out" 2>&1; then
    echo "ok: $what"
  else
    echo "FAIL: $what"
    sed 's/^/    /' "$scratch/out"
    failures=$((failures + 1))
  fi
}

# Even the architecture query below needs the packaging tools.
make -C "$here" --no-print-directory package-check-deps

version=$(sed -n 's/^project(zarnu-companion VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
# Where this release's systemd wants units (CMakeLists.txt takes it the same
# way, with the same fallback): /lib/systemd/system on Debian 12,
# /usr/lib/systemd/system on Debian 13.
unit_dir=$(pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null || true)
unit_dir=${unit_dir:-/usr/lib/systemd/system}
unit=$unit_dir/zarnu-companion.service
wake_unit=$unit_dir/zarnu-companion-wake.service
wake_sleep_unit=$unit_dir/zarnu-companion-wake-sleep.service
arm_wake=/usr/libexec/zarnu-companion/zarnu-arm-wake
user_unit_dir=$(pkg-config --variable=systemduserunitdir systemd 2>/dev/null || true)
user_unit=${user_unit_dir:-/usr/lib/systemd/user}/zarnu-companion.service
deb=${1:-}
if [ -z "$deb" ]; then
  mkdir "$scratch/src"
  # The tree as git sees it: tracked and new files, nothing ignored.
  (cd "$here" && git ls-files -z -co --exclude-standard |
    tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$scratch/src"
  make -C "$scratch/src" deb
  deb="$scratch/src/dist/zarnu-companion_$("$here/packaging/deb-version.sh")_${arch}.deb"
fi

same_text() { [ "$1" = "$2" ] || { echo "got:  $1"; echo "want: $2"; return 1; }; }

check "the changelog carries the project version $version" \
  same_text "$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)" "$version"
check "the manual pages carry the project version" \
  grep -q "\"zarnu-companion $version\"" "$here/packaging/zarnu-companion.8" "$here/packaging/zarnu-ctl.1"
check "make deb made $(basename "$deb")" test -f "$deb"
check "the package's version names the release it was built on" same_text \
  "$(dpkg-deb -f "$deb" Version)" "$("$here/packaging/deb-version.sh")"

dpkg -c "$deb" >"$scratch/listing"
sort >"$scratch/want" <<EOF
./etc/ufw/applications.d/zarnu-companion
./etc/xdg/autostart/zarnu-companion.desktop
.$unit
.$wake_unit
.$wake_sleep_unit
.$user_unit
./usr/bin/zarnu-ctl
./usr/lib/firewalld/services/zarnu-companion.xml
.$arm_wake
./usr/sbin/zarnu-companion
./usr/share/bash-completion/completions/zarnu-ctl
./usr/share/doc/zarnu-companion/changelog.gz
./usr/share/doc/zarnu-companion/README.md.gz
./usr/share/doc/zarnu-companion/SECURITY.md.gz
./usr/share/doc/zarnu-companion/copyright
./usr/share/man/man1/zarnu-ctl.1.gz
./usr/share/man/man8/zarnu-companion.8.gz
EOF
awk '$1 !~ /^d/ { print $6 }' "$scratch/listing" | sort >"$scratch/got"
check "dpkg -c lists exactly the expected files, the unit in $unit_dir" diff -u "$scratch/want" "$scratch/got"
check "both programs are executable and owned by root" sh -c \
  "grep -c '^-rwxr-xr-x root/root .* \./usr/s\{0,1\}bin/zarnu-c' '$scratch/listing' | grep -qx 2"
check "zarnu-arm-wake is executable and owned by root" \
  grep -q "^-rwxr-xr-x root/root .* \.$arm_wake\$" "$scratch/listing"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$scratch/control"
check "zarnu-ctl from the package runs" \
  same_text "$("$root/usr/bin/zarnu-ctl" --version)" "zarnu-ctl $version"
check "the unit is packaging/zarnu-companion.service" \
  cmp "$here/packaging/zarnu-companion.service" "$root$unit"
check "the user unit is packaging/zarnu-companion.user.service" \
  cmp "$here/packaging/zarnu-companion.user.service" "$root$user_unit"
check "the bash completion is packaging/zarnu-ctl.bash-completion" \
  cmp "$here/packaging/zarnu-ctl.bash-completion" "$root/usr/share/bash-completion/completions/zarnu-ctl"
check "the bash completion completes zarnu-ctl's commands" same_text "$(bash -c '
. "$1"; COMP_WORDS=(zarnu-ctl w); COMP_CWORD=1; _zarnu_ctl; echo "${COMPREPLY[*]}"' _ \
  "$root/usr/share/bash-completion/completions/zarnu-ctl")" "wake"
check "the autostart entry is packaging/zarnu-companion.autostart.desktop" \
  cmp "$here/packaging/zarnu-companion.autostart.desktop" "$root/etc/xdg/autostart/zarnu-companion.desktop"
check "desktop-file-validate passes the autostart entry, silently" sh -c \
  "out=\$(desktop-file-validate '$root/etc/xdg/autostart/zarnu-companion.desktop' 2>&1) && echo \"\$out\" && [ -z \"\$out\" ]"
check "the copyright file is debian/copyright" \
  cmp "$here/debian/copyright" "$root/usr/share/doc/zarnu-companion/copyright"
for doc in README.md SECURITY.md; do
  check "the package's $doc is the tree's" \
    sh -c "zcat '$root/usr/share/doc/zarnu-companion/$doc.gz' | cmp - '$here/$doc'"
done
# The documents the manual pages name are where they say: in the package.
for doc in $(grep -oh '[A-Z][A-Z]*\.md' "$here/packaging/zarnu-companion.8" "$here/packaging/zarnu-ctl.1" | sort -u); do
  check "$doc, which a manual page names, is in /usr/share/doc/zarnu-companion" \
    sh -c "ls '$root/usr/share/doc/zarnu-companion/$doc' '$root/usr/share/doc/zarnu-companion/$doc.gz' 2>/dev/null | grep -q ."
done
check "no manual page sends its reader to the source for a document" \
  sh -c "! grep -n '\\.md in the source' '$here/packaging/zarnu-companion.8' '$here/packaging/zarnu-ctl.1'"
# LICENSE is debian/copyright's holder and its Expat text, unindented.
expat_text() {
  awk '/^License: Expat$/ { text = ""; on = 1; next }
       on && /^ / { line = substr($0, 2); if (line == ".") line = ""; text = text line "\n"; next }
       { on = 0 }
       END { printf "%s", text }' "$here/debian/copyright"
}
check "LICENSE names debian/copyright's holder" same_text "$(head -n 1 "$here/LICENSE")" \
  "Copyright $(sed -n 's/^Copyright: //p' "$here/debian/copyright")"
check "LICENSE is debian/copyright's Expat text" same_text "$(tail -n +3 "$here/LICENSE")" "$(expat_text)"

# systemd-analyze checks that ExecStart exists: point it at the unpacked binary.
mkdir "$scratch/unit"
sed "s|^ExecStart=/usr/sbin/|ExecStart=$root/usr/sbin/|" "$root$unit" \
  >"$scratch/unit/zarnu-companion.service"
check "systemd-analyze verify passes, silently" sh -c \
  "out=\$(systemd-analyze verify --man=no '$scratch/unit/zarnu-companion.service' 2>&1) && echo \"\$out\" && [ -z \"\$out\" ]"
exposure=$(systemd-analyze security --offline=true "$scratch/unit/zarnu-companion.service" 2>/dev/null |
  sed -n 's/.*Overall exposure level for zarnu-companion.service: \([0-9.]*\).*/\1/p')
echo "systemd-analyze security --offline=true: exposure $exposure"
check "the exposure stays at 2.4 or below" awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.4) }'

# The Wake-on-LAN units: verified against the unpacked program, and as
# closed as the service's unit or more.
for wake in "$wake_unit" "$wake_sleep_unit"; do
  name=$(basename "$wake")
  check "$name is packaging/$name" cmp "$here/packaging/$name" "$root$wake"
  sed "s|/usr/libexec/|$root/usr/libexec/|" "$root$wake" >"$scratch/unit/$name"
  check "systemd-analyze verify passes $name, silently" sh -c \
    "out=\$(systemd-analyze verify --man=no '$scratch/unit/$name' 2>&1) && echo \"\$out\" && [ -z \"\$out\" ]"
  wake_exposure=$(systemd-analyze security --offline=true "$scratch/unit/$name" 2>/dev/null |
    sed -n "s/.*Overall exposure level for $name: \([0-9.]*\).*/\1/p")
  echo "systemd-analyze security --offline=true, $name: exposure $wake_exposure"
  check "$name's exposure stays at 2.4 or below" \
    awk -v e="$wake_exposure" 'BEGIN { exit !(e != "" && e <= 2.4) }'
  check "$name keeps CAP_NET_ADMIN alone" grep -qx 'CapabilityBoundingSet=CAP_NET_ADMIN' "$root$wake"
done

# The user unit, as a user manager reads it; systemd-analyze --user wants a
# runtime directory of the caller's own.
mkdir -m 700 "$scratch/user-unit" "$scratch/runtime"
sed "s|^ExecStart=/usr/sbin/|ExecStart=$root/usr/sbin/|" "$root$user_unit" \
  >"$scratch/user-unit/zarnu-companion.service"
check "systemd-analyze --user verify passes the user unit, silently" sh -c \
  "out=\$(XDG_RUNTIME_DIR='$scratch/runtime' systemd-analyze --user verify --man=no '$scratch/user-unit/zarnu-companion.service' 2>&1) && echo \"\$out\" && [ -z \"\$out\" ]"
user_exposure=$(XDG_RUNTIME_DIR="$scratch/runtime" systemd-analyze --user security --offline=true \
  "$scratch/user-unit/zarnu-companion.service" 2>/dev/null |
  sed -n 's/.*Overall exposure level for zarnu-companion.service: \([0-9.]*\).*/\1/p')
echo "systemd-analyze --user security --offline=true, the user unit: exposure $user_exposure"
check "the user unit's exposure stays at 2.1 or below" \
  awk -v e="$user_exposure" 'BEGIN { exit !(e != "" && e <= 2.1) }'

for page in "$root/usr/share/man/man1/zarnu-ctl.1.gz" "$root/usr/share/man/man8/zarnu-companion.8.gz"; do
  check "$(basename "$page") formats without warnings" sh -c \
    "out=\$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z '$page' 2>&1 >/dev/null); echo \"\$out\"; [ -z \"\$out\" ]"
done

check "ufw reads the profile: TCP and UDP 20388" same_text "$(/usr/bin/python3 -c '
import gettext, sys
gettext.install("ufw")
import ufw.applications
profiles = ufw.applications.get_profiles(sys.argv[1])
print(ufw.applications.get_ports(profiles["zarnu-companion"]))
' "$root/etc/ufw/applications.d" 2>&1)" "['20388/tcp', '20388/udp']"

# firewalld itself is not installed here: its service files are plain XML,
# which the rig's firewalld loads (check-system, doctor firewall checks).
check "the firewalld service: TCP and UDP 20388" same_text "$(/usr/bin/python3 -c '
import sys, xml.etree.ElementTree as tree
service = tree.parse(sys.argv[1]).getroot()
print(service.tag, service.findtext("short"),
      sorted((p.get("port"), p.get("protocol")) for p in service.findall("port")))
' "$root/usr/lib/firewalld/services/zarnu-companion.xml" 2>&1)" \
  "service Zarnu Companion [('20388', 'tcp'), ('20388', 'udp')]"
check "the ufw profile is a conffile" grep -qx /etc/ufw/applications.d/zarnu-companion "$scratch/control/conffiles"
check "the autostart entry is a conffile" \
  grep -qx /etc/xdg/autostart/zarnu-companion.desktop "$scratch/control/conffiles"
check "postinst enables and starts the service" sh -c \
  "grep -q \"deb-systemd-helper enable 'zarnu-companion.service'\" '$scratch/control/postinst' &&
   grep -q \"deb-systemd-invoke \\\$_dh_action 'zarnu-companion.service'\" '$scratch/control/postinst'"
# Enabled for nobody: the user unit's part of postinst enables it again only
# where deb-systemd-helper enabled it before, which it never does.
awk '/Automatically added by dh_installsystemduser/,/End automatically added section/' \
  "$scratch/control/postinst" >"$scratch/user-postinst"
check "postinst enables the user unit for nobody" sh -c \
  "grep -q \"deb-systemd-helper --user debian-installed 'zarnu-companion.service'\" '$scratch/user-postinst' &&
   ! grep -q 'new installations run enable' '$scratch/user-postinst'"
check "prerm stops the service" grep -q "deb-systemd-invoke stop 'zarnu-companion.service'" "$scratch/control/prerm"
check "postrm purges its state" grep -q "deb-systemd-helper purge 'zarnu-companion.service'" "$scratch/control/postrm"

# Install, remove and purge with dpkg into a scratch root. The maintainer
# scripts run outside it with DPKG_ROOT set, which deb-systemd-helper honours;
# policy-rc.d keeps deb-systemd-invoke from touching the host's services.
sys="$scratch/sysroot"
mkdir -p "$sys/var/lib/dpkg/info" "$sys/var/lib/dpkg/updates" "$sys/usr/sbin"
touch "$sys/var/lib/dpkg/status"
printf '#!/bin/sh\nexit 101\n' >"$sys/usr/sbin/policy-rc.d"
chmod 755 "$sys/usr/sbin/policy-rc.d"
dpkg_root() { dpkg --root="$sys" --force-script-chrootless --force-depends "$@" >/dev/null 2>&1; }
left() { (cd "$sys" && find . -path ./var/lib/dpkg -prune -o ! -type d ! -path ./usr/sbin/policy-rc.d -print | sort); }

check "dpkg installs it" dpkg_root -i "$deb"
check "installing enables the service" same_text \
  "$(readlink "$sys/etc/systemd/system/multi-user.target.wants/zarnu-companion.service")" \
  "$unit"
check "installing enables the Wake-on-LAN units for nobody" sh -c \
  "! find '$sys/etc/systemd' -name 'zarnu-companion-wake*' | grep -q ."
check "dpkg removes it" dpkg_root -r zarnu-companion
# The wake units leave only deb-systemd-helper's note of what enabling them
# would enable, which purging removes.
check "removing leaves only the conffiles and the enablement" same_text "$(left)" \
  "./etc/systemd/system/multi-user.target.wants/zarnu-companion.service
./etc/ufw/applications.d/zarnu-companion
./etc/xdg/autostart/zarnu-companion.desktop
./var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/zarnu-companion.service
./var/lib/systemd/deb-systemd-helper-enabled/zarnu-companion-wake-sleep.service.dsh-also
./var/lib/systemd/deb-systemd-helper-enabled/zarnu-companion-wake.service.dsh-also
./var/lib/systemd/deb-systemd-helper-enabled/zarnu-companion.service.dsh-also"
check "dpkg purges it" dpkg_root -P zarnu-companion
check "purging leaves nothing behind" same_text "$(left)" ""

# Without the package: `make install` from a fresh build dir into a staging
# root, then `make uninstall`, which must take every file away and touch no
# other.
stage="$scratch/stage"
mkdir -p "$stage/usr/bin"
touch "$stage/usr/bin/not-ours"
# Docs aside: the package's are compressed, and debhelper adds its own.
staged() { (cd "$stage" && find . ! -type d ! -path ./usr/bin/not-ours ! -path './usr/share/doc/*' | sort); }
make_here() { make -C "$here" --no-print-directory BUILD_DIR="$scratch/install-build" DESTDIR="$stage" "$@"; }
check "make install runs from a fresh build dir" make_here install
check "make install puts there what the package holds, its docs aside" same_text "$(staged)" \
  "$(grep -v '^\./usr/share/doc/' "$scratch/want" | sed 's/\.gz$//' | sort)"
check "make uninstall runs" make_here uninstall
check "make uninstall removes every file make install put there, and no other" same_text \
  "$(cd "$stage" && find . ! -type d | sort)" "./usr/bin/not-ours"
check "make uninstall leaves no directory of the package's own" same_text \
  "$(cd "$stage" && find . -type d -name 'zarnu-companion*')" ""

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed"
  exit 1
fi
echo "All package checks passed"
