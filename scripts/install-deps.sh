#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Norvane need.
# Idempotent: asks apt only when something is missing, and updates its lists once then.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsystemd-dev libbluetooth-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  dbus-daemon python3-dbus python3-gi python3-dbusmock
  xvfb xauth xdg-utils zip unzip
)
case "${1:-}" in
  --bench) packages+=(wrk nginx-light procps) ;;
  # The Windows cross-build and its tests under Wine; googletest is built from source there.
  --windows) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine wine64 nsis) ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js and npm run Scratch's own project parser on the template in the tests. Any working
# node and npm will do (a machine may carry them from elsewhere than Debian); Debian's otherwise.
if ! node --version >/dev/null 2>&1 || ! npm --version >/dev/null 2>&1; then
  for p in nodejs npm; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
fi
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
