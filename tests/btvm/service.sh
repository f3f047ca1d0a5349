#!/bin/sh
# Runs inside the Bluetooth test machine booted with systemd (run_vm.sh --systemd): Norvane as
# a system service. $1 is the build's files as installed (cmake --install with DESTDIR), relative
# to the shared source tree.
exec python3 -u tests/btvm/service_scenario.py "$@"
