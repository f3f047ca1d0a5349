#!/usr/bin/env bash
# Starts Norvane from the dev build (`make run`): for now the bridge without a window, connected
# to the built-in virtual buggy. It prints the address the Scratch 2 editor should use; Ctrl+C
# stops it. Extra arguments are passed on (for example -port 50506).
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/dev/app/norvane --headless --connect simulator "$@"
