#!/bin/sh
# The Bluetooth test machine's start-up, run by its first process once the shared folder is
# mounted on /mnt/host: brings up D-Bus, two emulated controllers that see each other (hci0,
# hci1) and bluetoothd, runs the test script named on the kernel command line under a time
# limit, leaves its exit status in the shared folder and powers the machine off.
#   btvm.script=PATH  btvm.timeout=SECONDS  btvm.result=PATH  btvm.arg=WORD
# (paths inside the share; the script gets WORD as its argument)
#   btvm.systemd=1    systemd is the first process instead, as on a real computer, and D-Bus
#                     and bluetoothd are its services; this script hands over to it, and it
#                     runs this script again (with --under-systemd) for the rest.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

script=""
limit=600
result=""
arg=""
systemd=""
for word in $(cat /proc/cmdline); do
  case "$word" in
    btvm.script=*) script="${word#btvm.script=}" ;;
    btvm.timeout=*) limit="${word#btvm.timeout=}" ;;
    btvm.result=*) result="${word#btvm.result=}" ;;
    btvm.arg=*) arg="${word#btvm.arg=}" ;;
    btvm.systemd=1) systemd=first ;;
  esac
done
[ "$1" = --under-systemd ] && systemd=running

stop() {
  sync
  if [ "$systemd" = running ]; then
    systemctl poweroff --force --force
  else
    busybox poweroff -f
  fi
  sleep 5
}

say() { echo "btvm-init: $*"; }

# The stack's own logs go beside the result, so that a failed run can say what bluetoothd saw.
finish() {
  if [ -n "$result" ]; then
    if [ "$systemd" = running ]; then
      journalctl -b -o cat -u bluetooth.service >/tmp/bluetoothd.log 2>&1
      journalctl -b -o cat -u btvm-controllers.service >/tmp/btvirt.log 2>&1
    fi
    cp /tmp/bluetoothd.log /tmp/btvirt.log "/mnt/host/${result%/*}/" 2>/dev/null
    echo "$1" >"/mnt/host/$result"
  fi
  stop
}

if [ "$systemd" != running ]; then
  mkdir -p /dev/pts /run /tmp
  busybox mount -t devpts devpts /dev/pts
  # systemd mounts its own.
  if [ -z "$systemd" ]; then
    busybox mount -t tmpfs tmpfs /run
    busybox mount -t tmpfs tmpfs /tmp
  fi
  if ! modprobe -a bluetooth rfcomm hci_vhci; then
    say "cannot load the Bluetooth modules"
    finish 90
  fi
  busybox ip link set lo up
  dbus-uuidgen --ensure=/etc/machine-id
fi

if [ "$systemd" = first ]; then
  # The machine's one job: the test script, whose output goes to the console, once the system
  # bus and the basic system are up.
  units=/etc/systemd/system
  cat >"$units/btvm.target" <<UNIT
[Unit]
Description=The Bluetooth test machine
Requires=basic.target
After=basic.target
Wants=btvm-test.service
AllowIsolate=yes
UNIT
  cat >"$units/btvm-test.service" <<UNIT
[Unit]
Description=The Bluetooth test machine's test script
After=basic.target dbus.socket
Wants=dbus.socket
[Service]
Type=oneshot
ExecStart=/bin/sh /mnt/host/tests/btvm/init.sh --under-systemd
StandardOutput=tty
StandardError=tty
UNIT
  say "handing over to systemd after $(cut -d' ' -f1 /proc/uptime) s"
  exec /lib/systemd/systemd --unit=btvm.target
fi

if [ "$systemd" = running ]; then
  systemd-run --quiet --unit=btvm-controllers btvirt -B -l2 ||
    { say "the controller emulator did not start"; finish 92; }
else
  mkdir -p /run/dbus
  dbus-daemon --system --fork || { say "dbus-daemon did not start"; finish 91; }
  btvirt -B -l2 >/tmp/btvirt.log 2>&1 &
fi
tries=0
until [ -e /sys/class/bluetooth/hci1 ]; do
  tries=$((tries + 1))
  [ $tries -gt 100 ] && { say "the emulated controllers did not appear"; finish 92; }
  sleep 0.1
done

if [ "$systemd" = running ]; then
  systemctl start bluetooth.service || { say "bluetooth.service did not start"; finish 93; }
else
  /usr/libexec/bluetooth/bluetoothd -n >/tmp/bluetoothd.log 2>&1 &
fi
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
