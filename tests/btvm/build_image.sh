#!/usr/bin/env bash
# Builds the Bluetooth test machine from Debian packages: Debian's kernel, a root filesystem
# with bluetoothd and the controller emulator, packed into an initramfs whose first process
# hands over to tests/btvm/init.sh in the shared folder. Prints the folder that holds vmlinuz
# and rootfs.cpio. The result is kept under build/btvm/ and rebuilt only when this recipe or
# the kernel package changes.
#
#   tests/btvm/build_image.sh [BUILD_ROOT]   (default: build/ of the source tree)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_root="$(cd "$here/../.." && pwd)"
build_root="${1:-$source_root/build}"

mirrors=(
  "deb http://deb.debian.org/debian bookworm main"
  "deb http://deb.debian.org/debian bookworm-updates main"
  "deb http://deb.debian.org/debian-security bookworm-security main"
)
# What the programs under test load, plus the Bluetooth stack and a Python for the
# editor-like client. Qt's widgets library is linked even when the window never opens. systemd
# runs the service's scenario as the first process, and a user's own manager for the user
# service (which needs pam_systemd, as on a desktop).
packages=(
  bluez bluez-test-tools dbus kmod busybox procps libstdc++6 libsystemd0 systemd libpam-systemd
  python3-minimal
  libqt6widgets6 libqt6gui6 libqt6core6
)
# Modules for Bluetooth (with pairing's elliptic curves), the emulated controllers and the
# 9p shared folder; modprobe finds their dependencies among the folders copied.
module_dirs=(
  kernel/net/bluetooth kernel/drivers/bluetooth kernel/net/rfkill
  kernel/net/9p kernel/fs/9p kernel/fs/netfs kernel/fs/fscache kernel/drivers/virtio
  kernel/crypto kernel/lib
)

log() { printf 'btvm: %s\n' "$*" >&2; }

# The kernel package bookworm serves now, e.g. linux-image-6.1.0-58-amd64.
kernel_package="$(apt-cache depends linux-image-amd64 2>/dev/null |
  sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n1)"
if [ -z "$kernel_package" ]; then
  log "cannot find Debian's kernel package (run apt-get update first)"
  exit 1
fi
kernel_version="${kernel_package#linux-image-}"

recipe_key="$( (cat "$here/build_image.sh"; echo "$kernel_package") |
  sha256sum | cut -c1-16)"
image_dir="$build_root/btvm/image-$recipe_key"
if [ -f "$image_dir/rootfs.cpio" ] && [ -f "$image_dir/vmlinuz" ]; then
  echo "$image_dir"
  exit 0
fi

for tool in mmdebstrap cpio apt-get dpkg-deb; do
  command -v "$tool" >/dev/null || { log "$tool is missing (run scripts/install-deps.sh)"; exit 1; }
done

work="$build_root/btvm/work-$recipe_key"
rm -rf "$work" "$image_dir"
mkdir -p "$work" "$build_root/btvm"
# Old images of earlier recipes only take space.
find "$build_root/btvm" -maxdepth 1 -name 'image-*' ! -name "image-$recipe_key" -exec rm -rf {} +

started=$SECONDS
log "downloading $kernel_package"
(cd "$work" && apt-get download -qq "$kernel_package")
dpkg-deb -x "$work"/linux-image-*.deb "$work/kernel"

log "building the root filesystem"
include="$(IFS=,; echo "${packages[*]}")"
# The archive answers an update with an error now and then while its mirrors sync: try again
# a little later before giving up.
for attempt in 1 2 3; do
  rm -rf "$work/root"
  if mmdebstrap --quiet --variant=essential --include="$include" \
    --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/doc/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
    bookworm "$work/root" "${mirrors[@]}"; then
    break
  fi
  if [ "$attempt" -eq 3 ]; then
    log "cannot build the root filesystem from the Debian archive"
    exit 1
  fi
  log "the Debian archive failed us (attempt $attempt); trying again in 30 s"
  sleep 30
done

root="$work/root"
# A program without a window loads neither Mesa's drivers nor LLVM, nor the hardware
# database: leaving them out halves the image.
rm -rf "$root"/usr/lib/x86_64-linux-gnu/dri "$root"/usr/lib/x86_64-linux-gnu/libLLVM* \
  "$root"/usr/lib/udev/hwdb.bin "$root"/usr/lib/udev/hwdb.d "$root"/var/cache/apt/* \
  "$root"/var/lib/apt/lists/*

modules_from="$work/kernel/lib/modules/$kernel_version"
modules_to="$root/lib/modules/$kernel_version"
mkdir -p "$modules_to"
for dir in "${module_dirs[@]}"; do
  if [ -d "$modules_from/$dir" ]; then
    mkdir -p "$modules_to/$(dirname "$dir")"
    cp -a "$modules_from/$dir" "$modules_to/$dir"
  fi
done
cp "$modules_from"/modules.builtin* "$modules_from"/modules.order "$modules_to"/ 2>/dev/null || true
chroot "$root" /sbin/depmod "$kernel_version"

# The machine's first process only reaches the shared folder and hands over to the init
# script there (btvm.init=PATH inside the share), so that changing that script needs no new
# image. (The essential variant has no mount of its own; busybox's serves.)
cat >"$root/init" <<'INIT'
#!/bin/sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
busybox mount -t proc proc /proc
busybox mount -t sysfs sysfs /sys
busybox mount -t devtmpfs devtmpfs /dev
modprobe -a 9p 9pnet_virtio virtio_pci
if busybox mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 host /mnt/host; then
  for word in $(cat /proc/cmdline); do
    case "$word" in btvm.init=*) exec /bin/sh "/mnt/host/${word#btvm.init=}" ;; esac
  done
fi
echo "btvm: cannot reach the init script in the shared folder"
busybox poweroff -f
INIT
chmod 0755 "$root/init"
mkdir -p "$root/mnt/host"

mkdir -p "$image_dir.tmp"
cp "$work/kernel/boot/vmlinuz-$kernel_version" "$image_dir.tmp/vmlinuz"
(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet) >"$image_dir.tmp/rootfs.cpio"
mv "$image_dir.tmp" "$image_dir"
rm -rf "$work"
log "image ready in $((SECONDS - started)) s: $(du -sh "$image_dir/rootfs.cpio" | cut -f1)"
echo "$image_dir"
