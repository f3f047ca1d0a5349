#!/usr/bin/env bash
# Starts Norvane from the dev build (`make run`) with the built-in virtual buggy in the device
# list, connected at start. With a display it opens the window; without one the program says so
# and runs headless, printing the address the Scratch 2 editor should use (Ctrl+C stops it).
# Extra arguments are passed on (for example -port 50506).
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/dev/app/norvane -simulator --connect simulator "$@"
