#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Norvane need.
# Idempotent: asks apt only when something is missing, and updates its lists once then.
#   --bench  adds what `make bench` measures against
#   --arm64  adds the arm64 cross toolchain, the arm64 libraries and qemu-user (`make arm64`)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsystemd-dev libbluetooth-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  dbus-daemon python3-dbus python3-gi python3-dbusmock
  xvfb xauth xdg-utils zip unzip
  dpkg-dev desktop-file-utils file
  # The package check verifies the service's unit with systemd-analyze and makes its user with
  # systemd-sysusers; a machine not started by systemd (a container, CI) may lack them.
  systemd
  qemu-system-x86 mmdebstrap cpio kmod
  # The Scratch 3 test in a real browser: Debian's Chromium, and openssl for the certificate of
  # the page it serves as https://turbowarp.org.
  chromium openssl
)
arm64=false
for option in "$@"; do
  case "$option" in
    --bench) packages+=(wrk nginx-light procps) ;;
    # Not qt6-base-dev-tools:arm64 nor qmake6-bin:arm64: apt would remove the amd64 tools, and
    # the host's moc, rcc and uic serve the arm64 build.
    --arm64)
      arm64=true
      packages+=(crossbuild-essential-arm64 qemu-user-static pkgconf:arm64 libsystemd-dev:arm64
        libgtest-dev:arm64 libgmock-dev:arm64 qt6-base-dev:arm64 libgl-dev:arm64)
      ;;
    # The Windows cross-build and its tests under Wine; googletest is built from source there.
    # wixl (msitools) makes the MSI package.
    --windows)
      packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine wine64 nsis
        wixl zip unzip xvfb xauth)
      ;;
    *) echo "install-deps.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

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

# Another apt run on the machine holds its locks for minutes at most: wait for it, then try again.
apt_retrying() {
  local attempt
  for attempt in 1 2 3 4 5 6; do
    if "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 "$@"; then
      return 0
    fi
    echo "apt-get $1 failed (attempt $attempt), perhaps another apt run holds its lock; retrying in 20 s" >&2
    sleep 20
  done
  return 1
}

if $arm64 && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo[@]}" dpkg --add-architecture arm64
fi
apt_retrying update -qq
# One transaction, so that the amd64 and arm64 copies of a shared library stay at one version.
apt_retrying install -y -qq --no-install-recommends "${missing[@]}"
