#!/usr/bin/env bash
# Boots the Bluetooth test machine under QEMU with the source tree shared over 9p, runs one
# script inside it and exits with that script's status.
#
#   tests/btvm/run_vm.sh [--systemd] SCRIPT [SECONDS [WORD]]
# SCRIPT is a path inside the source tree, run with WORD as its argument; SECONDS bounds the
# script inside the machine (default 600), and the machine as a whole gets two more minutes to
# boot and stop. With --systemd the machine boots systemd as a computer does, which then runs
# D-Bus and bluetoothd as its services and the script as one more (see init.sh).
# BTVM_BUILD_ROOT (default build/) holds the cached image and the run's files.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_root="$(cd "$here/../.." && pwd)"
boot=""
if [ "${1:-}" = --systemd ]; then
  # The scenario says what went wrong; systemd's own lines on the console would only add noise.
  boot=" btvm.systemd=1 systemd.show_status=0"
  shift
fi
script="${1:?usage: run_vm.sh [--systemd] SCRIPT [SECONDS [WORD]]}"
limit="${2:-600}"
word="${3:-}"
build_root="${BTVM_BUILD_ROOT:-$source_root/build}"

case "$build_root" in
  "$source_root"/*) ;;
  *) echo "btvm: the build folder must lie inside $source_root (it is shared with the machine)" >&2
     exit 1 ;;
esac

image="$("$here/build_image.sh" "$build_root")"
run_dir="$build_root/btvm/run"
rm -rf "$run_dir"
mkdir -p "$run_dir"
result="${run_dir#"$source_root"/}/status"

started=$SECONDS
status=0
timeout -k 10 $((limit + 120)) qemu-system-x86_64 \
  -machine pc,accel=tcg -cpu max -smp 2 -m 2048 \
  -kernel "$image/vmlinuz" -initrd "$image/rootfs.cpio" \
  -append "console=ttyS0 rdinit=/init panic=-1 quiet btvm.init=tests/btvm/init.sh btvm.script=$script btvm.timeout=$limit btvm.result=$result${word:+ btvm.arg=$word}$boot" \
  -display none -serial stdio -monitor none -no-reboot \
  -virtfs "local,path=$source_root,mount_tag=host,security_model=none" </dev/null || status=$?

if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "btvm: the machine did not stop within $((limit + 120)) s" >&2
  exit 1
fi
if [ ! -s "$run_dir/status" ]; then
  echo "btvm: the machine stopped without a result (QEMU status $status)" >&2
  exit 1
fi
echo "btvm: machine ran $((SECONDS - started)) s"
outcome="$(cat "$run_dir/status")"
if [ "$outcome" != 0 ] && [ -s "$run_dir/bluetoothd.log" ]; then
  echo "btvm: what bluetoothd logged:"
  sed 's/^/  /' "$run_dir/bluetoothd.log"
fi
exit "$outcome"
