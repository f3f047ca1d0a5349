#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a scratch root as dpkg would
# install it, and checks what a teacher's computer would get.
# Usage: check_package.sh BUILD_DIR VERSION
set -euo pipefail
build_dir=$1
version=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack did not build the package"; }
deb="$scratch/out/norvane_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$scratch/out")"

[ "$(dpkg-deb -f "$deb" Package)" = norvane ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
# Taken from the libraries the programs link, not written by hand.
for library in libc6 libstdc++6 libqt6widgets6 libsystemd0; do
  grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for program in usr/bin/norvane usr/bin/norvane-sim; do
  [ -x "$root/$program" ] || fail "$program missing or not executable"
done
template="$root/usr/share/norvane/Zembrolitavance Template.sb2"
[ -s "$template" ] || fail "template missing"
unzip -tq "$template" >/dev/null || fail "template is not a sound archive"
for size in 16 32 48 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/norvane.png"
  [ -s "$icon" ] || fail "icon ${size}x${size} missing"
  file -b "$icon" | grep -q "PNG image data, $size x $size" || fail "icon $size: $(file -b "$icon")"
done
desktop="$root/usr/share/applications/norvane.desktop"
[ -f "$desktop" ] || fail "desktop entry missing"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Exec=norvane' "$desktop" || fail "desktop entry does not start the installed program"
grep -qx 'Icon=norvane' "$desktop" || fail "desktop entry does not name the installed icon"

# The unpacked programs run.
[ "$("$root/usr/bin/norvane" --version)" = "norvane $version" ] || fail "norvane --version"
sim_usage=$("$root/usr/bin/norvane-sim" --help 2>&1 || true)
[[ "$sim_usage" == "usage: norvane-sim "* ]] || fail "norvane-sim --help: $sim_usage"
echo "norvane_${version}_amd64.deb: $(dpkg-deb -c "$deb" | wc -l) entries; Depends: $depends"
