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

# The unpacked programs run (through the emulator, for another architecture).
[ "$("${emulator[@]}" "$root/usr/bin/norvane" --version)" = "norvane $version" ] ||
  fail "norvane --version"
sim_usage=$("${emulator[@]}" "$root/usr/bin/norvane-sim" --help 2>&1 || true)
[[ "$sim_usage" == "usage: norvane-sim "* ]] || fail "norvane-sim --help: $sim_usage"
echo "$(basename "$deb"): $(dpkg-deb -c "$deb" | wc -l) entries; Depends: $depends"
