#!/bin/sh
# The Bluetooth test machine's start-up, run by its first process once the shared folder is
# mounted on /mnt/host: brings up D-Bus, two emulated controllers that see each other (hci0,
# hci1) and bluetoothd, runs the test script named on the kernel command line under a time
# limit, leaves its exit status in the shared folder and powers the machine off.
#   btvm.script=PATH  btvm.timeout=SECONDS  btvm.result=PATH  btvm.arg=WORD
# (paths inside the share; the script gets WORD as its argument)
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mkdir -p /dev/pts /run /tmp
busybox mount -t devpts devpts /dev/pts
busybox mount -t tmpfs tmpfs /run
busybox mount -t tmpfs tmpfs /tmp

script=""
limit=600
result=""
arg=""
for word in $(cat /proc/cmdline); do
  case "$word" in
    btvm.script=*) script="${word#btvm.script=}" ;;
    btvm.timeout=*) limit="${word#btvm.timeout=}" ;;
    btvm.result=*) result="${word#btvm.result=}" ;;
    btvm.arg=*) arg="${word#btvm.arg=}" ;;
  esac
done

stop() {
  sync
  busybox poweroff -f
  sleep 5
}

say() { echo "btvm-init: $*"; }

# The stack's own logs go beside the result, so that a failed run can say what bluetoothd saw.
finish() {
  if [ -n "$result" ]; then
    cp /tmp/bluetoothd.log /tmp/btvirt.log "/mnt/host/${result%/*}/" 2>/dev/null
    echo "$1" >"/mnt/host/$result"
  fi
  stop
}

if ! modprobe -a bluetooth rfcomm hci_vhci; then
  say "cannot load the Bluetooth modules"
  finish 90
fi
busybox ip link set lo up
dbus-uuidgen --ensure=/etc/machine-id
mkdir -p /run/dbus
dbus-daemon --system --fork || { say "dbus-daemon did not start"; finish 91; }

btvirt -B -l2 >/tmp/btvirt.log 2>&1 &
tries=0
until [ -e /sys/class/bluetooth/hci1 ]; do
  tries=$((tries + 1))
  [ $tries -gt 100 ] && { say "the emulated controllers did not appear"; finish 92; }
  sleep 0.1
done

/usr/libexec/bluetooth/bluetoothd -n >/tmp/bluetoothd.log 2>&1 &
tries=0
until dbus-send --system --print-reply --dest=org.bluez / \
  org.freedesktop.DBus.ObjectManager.GetManagedObjects 2>/dev/null | grep -q hci1; do
  tries=$((tries + 1))
  [ $tries -gt 100 ] && { say "bluetoothd did not answer"; finish 93; }
  sleep 0.2
done
say "bluetooth up after $(cut -d' ' -f1 /proc/uptime) s"

if [ -z "$script" ] || [ ! -f "/mnt/host/$script" ]; then
  say "no test script: $script"
  finish 94
fi
cd /mnt/host || finish 95
timeout -k 5 "$limit" sh "/mnt/host/$script" $arg
status=$?
[ $status -eq 124 ] && say "the test script did not finish within $limit s"
finish $status
