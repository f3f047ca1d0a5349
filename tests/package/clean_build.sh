#!/usr/bin/env bash
# A packager's build on a machine that has only what the programs need: a fresh Debian 12 root
# made by mmdebstrap with the programs' build dependencies and nothing of the tests (no
# GoogleTest, no Node.js or npm), the committed source tree copied in, then the plain
# `cmake -DBUILD_TESTING=OFF` configure and build, with Qt and without it, and the packages of
# each. The root is thrown away afterwards. Takes minutes; CI does not run it.
#
#   tests/package/clean_build.sh [COMMIT]   (default HEAD; run as root, needs the Debian archive)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_root="$(cd "$here/../.." && pwd)"
commit="${1:-HEAD}"

mirrors=(
  "deb http://deb.debian.org/debian bookworm main"
  "deb http://deb.debian.org/debian-security bookworm-security main"
)
# What building the programs needs, and no more: the compiler, CMake and Ninja, libsystemd
# (BlueZ over D-Bus), the Bluetooth headers, Qt 6 Widgets and the GL headers its CMake files
# look for, and python3, which draws the icons and writes the Scratch template; for the packages
# also file, which cpack's scan of the libraries the programs link needs.
packages=(
  build-essential cmake ninja-build pkg-config
  libsystemd-dev libbluetooth-dev qt6-base-dev libgl-dev python3 file
)

log() { printf 'clean_build: %s\n' "$*" >&2; }
command -v mmdebstrap >/dev/null || { log "mmdebstrap is missing (apt-get install mmdebstrap)"; exit 1; }
[ "$(id -u)" -eq 0 ] || { log "run as root: the build root is a chroot"; exit 1; }

work="$(mktemp -d /tmp/norvane-clean-build.XXXXXX)"
trap 'rm -rf "$work"' EXIT
git -C "$source_root" archive --format=tar --prefix=norvane/ "$commit" >"$work/source.tar"

# Run inside the root by mmdebstrap's hook, as root in a chroot of its own.
cat >"$work/build.sh" <<'BUILD'
#!/bin/sh
set -eu
cd /src
tar -xf source.tar
for tool in gtest-config node npm; do
  if command -v "$tool" >/dev/null; then echo "the build root has $tool" >&2; exit 1; fi
done
[ ! -e /usr/include/gtest ] || { echo "the build root has GoogleTest" >&2; exit 1; }

build() {  # FOLDER [CMAKE OPTION...]
  folder=$1
  shift
  echo "== cmake -DBUILD_TESTING=OFF $*"
  cmake -S norvane -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@"
  cmake --build "$folder" -j "$(nproc)"
  # Nothing of the tests, the benchmarks or the fuzz targets is configured.
  if ninja -C "$folder" -t targets all | grep -E '(^|/)(tests|bench|fuzz)/|googletest'; then
    echo "$folder has targets of the tests" >&2
    exit 1
  fi
  [ ! -e "$folder/CTestTestfile.cmake" ] || { echo "$folder has tests for ctest" >&2; exit 1; }
  cpack --config "$folder/CPackConfig.cmake" -B packages \
    -D "CPACK_PACKAGE_CONTACT=Clean build check <clean-build@norvane.invalid>" >/dev/null
}
build with-qt
build without-qt -DNORVANE_WITH_QT=OFF
ls -l packages/*.deb
with-qt/app/norvane --version
without-qt/app/norvane --help | head -n 3
BUILD

log "building a Debian 12 root with ${packages[*]}, then Norvane ($commit) in it"
started=$SECONDS
include="$(IFS=,; echo "${packages[*]}")"
mmdebstrap --quiet --variant=apt --include="$include" \
  --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/doc/*' \
  --customize-hook='mkdir "$1/src"' \
  --customize-hook="copy-in $work/source.tar $work/build.sh /src" \
  --customize-hook='chroot "$1" sh /src/build.sh' \
  bookworm /dev/null "${mirrors[@]}"
log "passed in $((SECONDS - started)) s"
