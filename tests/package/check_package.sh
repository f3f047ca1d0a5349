#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a scratch root as dpkg would
# install it, and checks what a teacher's computer would get.
# Usage: [NORVANE_PACKAGE_CONTACT=...] check_package.sh BUILD_DIR VERSION PACKAGE ARCHITECTURE
#          [EMULATOR...]
# PACKAGE is norvane (the window) or norvane-headless (the build without Qt); the EMULATOR, for
# a cross build, runs the unpacked programs.
set -euo pipefail
build_dir=$1
version=$2
package=$3
architecture=$4
shift 4
emulator=("$@")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Without a maintainer cpack refuses, naming the setting that gives one.
if cpack --config "$build_dir/CPackConfig.cmake" -D CPACK_PACKAGE_CONTACT= -B "$scratch/none" \
  >"$scratch/none.log" 2>&1; then
  fail "cpack made a package without a maintainer"
fi
grep -q NORVANE_PACKAGE_CONTACT "$scratch/none.log" ||
  { cat "$scratch/none.log" >&2; fail "cpack's refusal does not say how to name a maintainer"; }

# The build's maintainer, or a stand-in (at a domain that cannot exist) for a package that is
# only unpacked here and thrown away.
contact=${NORVANE_PACKAGE_CONTACT:-"Norvane package check <package-check@norvane.invalid>"}
cpack --config "$build_dir/CPackConfig.cmake" -D "CPACK_PACKAGE_CONTACT=$contact" \
  -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack did not build the package"; }
deb="$scratch/out/${package}_${version}_${architecture}.deb"
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$scratch/out")"

[ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$architecture" ] || fail "architecture"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$contact" ] || fail "Maintainer: $(dpkg-deb -f "$deb" Maintainer)"
depends=$(dpkg-deb -f "$deb" Depends)
# Taken from the libraries the programs link, not written by hand.
if [ "$package" = norvane-headless ]; then
  # Nothing of Qt or of a desktop: a Raspberry Pi without one needs these alone.
  names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | sort | tr '\n' ' ')
  [ "$names" = "libc6 libgcc-s1 libstdc++6 libsystemd0 " ] || fail "Depends: $depends"
else
  for library in libc6 libstdc++6 libqt6widgets6 libsystemd0; do
    grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
  done
fi

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for program in usr/bin/norvane usr/bin/norvane-sim; do
  [ -x "$root/$program" ] || fail "$program missing or not executable"
done
template="$root/usr/share/norvane/Zembrolitavance Template.sb2"
[ -s "$template" ] || fail "template missing"
unzip -tq "$template" >/dev/null || fail "template is not a sound archive"
# The Scratch 3 template, the one this build wrote.
sb3_template="$root/usr/share/norvane/Zembrolitavance Template.sb3"
[ -s "$sb3_template" ] || fail "Scratch 3 template missing"
cmp -s "$sb3_template" "$build_dir/app/Zembrolitavance Template.sb3" ||
  fail "the Scratch 3 template is not the one built in $build_dir"
# The browser policies an administrator may apply, as this build wrote them from the editors'
# list: the managed policy file for Chromium and Chrome, sound JSON whose two policies each name
# the lines for ChromeOS's Admin console.
for policy in chromium-allow-editors.json chromeos-allow-editors.txt; do
  [ -s "$root/usr/share/norvane/$policy" ] || fail "$policy missing"
  cmp -s "$root/usr/share/norvane/$policy" "$build_dir/app/policies/$policy" ||
    fail "$policy is not the one built in $build_dir"
  [ "$(stat -c %a "$root/usr/share/norvane/$policy")" = 644 ] || fail "$policy is not mode 644"
done
/usr/bin/python3 - "$root/usr/share/norvane" <<'PYTHON' || fail "the browser policy file"
import json, sys
folder = sys.argv[1]
policy = json.load(open(f"{folder}/chromium-allow-editors.json"))
pages = open(f"{folder}/chromeos-allow-editors.txt").read().split()
names = ["LoopbackNetworkAllowedForUrls", "LocalNetworkAccessAllowedForUrls"]
if sorted(policy) != sorted(names) or any(policy[name] != pages for name in names) or not pages:
    sys.exit(f"it holds {policy}, the Admin console's lines {pages}")
PYTHON
desktop="$root/usr/share/applications/norvane.desktop"
if [ "$package" = norvane ]; then
  for size in 16 32 48 256; do
    icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/norvane.png"
    [ -s "$icon" ] || fail "icon ${size}x${size} missing"
    file -b "$icon" | grep -q "PNG image data, $size x $size" || fail "icon $size: $(file -b "$icon")"
  done
  [ -f "$desktop" ] || fail "desktop entry missing"
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
  grep -qx 'Exec=norvane' "$desktop" || fail "desktop entry does not start the installed program"
  grep -qx 'Icon=norvane' "$desktop" || fail "desktop entry does not name the installed icon"
else
  # A menu entry would start a program without a window.
  [ ! -e "$desktop" ] || fail "the program without a window has a desktop entry"
fi

# Norvane as a service: the system unit, with the window a user unit as well, and the
# configuration file they read, which the administrator owns (a conffile) and which names no
# robot, so that the service does not start until it does.
unit=usr/lib/systemd/system/norvane.service
user_unit=usr/lib/systemd/user/norvane.service
[ -f "$root/$unit" ] || fail "$unit missing"
if [ "$package" = norvane ]; then
  [ -f "$root/$user_unit" ] || fail "$user_unit missing"
else
  [ ! -e "$root/$user_unit" ] || fail "the program without a window has a user unit"
fi
defaults="$root/etc/default/norvane"
[ -f "$defaults" ] || fail "/etc/default/norvane missing"
grep -qx 'NORVANE_ROBOT=' "$defaults" ||
  fail "/etc/default/norvane names a robot: $(grep '^NORVANE_ROBOT' "$defaults")"
control="$scratch/control"
dpkg-deb -e "$deb" "$control"
[ "$(cat "$control/conffiles")" = /etc/default/norvane ] ||
  fail "conffiles: $(cat "$control/conffiles" 2>&1)"
# Installed, the service is not enabled: the package makes no link, and its scripts enable nothing.
[ ! -e "$root/etc/systemd" ] || fail "the package holds $(find "$root/etc/systemd")"
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || fail "$script missing or not executable"
  sh -n "$control/$script" || fail "$script is not sound shell"
  ! grep -v '^ *#' "$control/$script" | grep -Eq '(systemctl|deb-systemd-helper).* enable' ||
    fail "$script enables the service"
done

for tool in systemd-sysusers systemd-analyze; do
  command -v "$tool" >/dev/null || fail "$tool missing (scripts/install-deps.sh installs systemd)"
done
# The user the system service runs as, as the postinst makes it (systemd-sysusers), here in a
# root of its own: a member of the group that may talk to BlueZ.
service_user=$(sed -n 's/^User=//p' "$root/$unit")
[ -n "$service_user" ] || fail "$unit names no user"
users_root="$scratch/users-root"
mkdir -p "$users_root/etc" "$users_root/usr/lib"
cp -a "$root/usr/lib/sysusers.d" "$users_root/usr/lib/" || fail "no sysusers.d file"
systemd-sysusers --root="$users_root" norvane.conf >"$scratch/sysusers.log" 2>&1 ||
  { cat "$scratch/sysusers.log" >&2; fail "systemd-sysusers norvane.conf"; }
grep -q "^$service_user:" "$users_root/etc/passwd" || fail "no user $service_user is made"
grep -Eq "^bluetooth:x:[0-9]+:(.*,)?$service_user(,|$)" "$users_root/etc/group" ||
  fail "$service_user is not in the group bluetooth: $(cat "$users_root/etc/group")"

# systemd-analyze verify, as on a computer with the package installed: the package's files over
# this machine's own units and shell, which verify looks for under the root it is given, as it
# looks for each program a unit starts. Settings it does not know, or values it cannot read,
# are only warnings to it: anything it says fails the check.
[ -f /lib/systemd/system/multi-user.target ] ||
  fail "this machine has no systemd units to verify against"
verify_root="$scratch/verify-root"
mkdir -p "$verify_root/lib/systemd" "$verify_root/bin" "$verify_root/etc/systemd/system"
cp -a /lib/systemd/system "$verify_root/lib/systemd/system"
cp /bin/sh "$verify_root/bin/sh"
cp -a "$root/." "$verify_root/"
verify() {  # UNIT (a path inside the root)
  local said
  if ! said=$(systemd-analyze verify --root="$verify_root" --man=no "$1" 2>&1) || [ -n "$said" ]
  then
    fail "systemd-analyze verify $1: $said"
  fi
}
verify "/$unit"
# systemd 252 verifies no user unit under another root: in the system's scope, under a name of
# its own, it still checks every setting and the programs it starts.
if [ "$package" = norvane ]; then
  cp "$root/$user_unit" "$verify_root/etc/systemd/system/norvane-user-unit.service"
  verify /etc/systemd/system/norvane-user-unit.service
fi
# The sandbox stays tight: an exposure over 2.0 (of 10) means a protection went missing.
systemd-analyze security --offline=yes --root="$verify_root" --threshold=20 "/$unit" \
  >"$scratch/security.log" 2>&1 ||
  { grep -E '✗|Overall' "$scratch/security.log" >&2; fail "systemd-analyze security"; }

# The unpacked programs run (through the emulator, for another architecture).
[ "$("${emulator[@]}" "$root/usr/bin/norvane" --version)" = "norvane $version" ] ||
  fail "norvane --version"
sim_usage=$("${emulator[@]}" "$root/usr/bin/norvane-sim" --help 2>&1 || true)
[[ "$sim_usage" == "usage: norvane-sim "* ]] || fail "norvane-sim --help: $sim_usage"
echo "$(basename "$deb"): $(dpkg-deb -c "$deb" | wc -l) entries; Depends: $depends"
