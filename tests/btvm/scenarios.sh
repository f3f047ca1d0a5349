#!/bin/sh
# Runs inside the Bluetooth test machine (see init.sh): the scenarios against the real
# bluetoothd and kernel RFCOMM. $1 is the build folder, relative to the shared source tree.
export QT_QPA_PLATFORM=offscreen
exec python3 -u tests/btvm/scenarios.py "$@"
