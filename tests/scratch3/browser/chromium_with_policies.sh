#!/bin/sh
# Debian's chromium reading the managed policies of a folder of the test's own: in a mount
# namespace of its own, /etc/chromium is the folder NORVANE_CHROMIUM_ETC, bound there for this
# browser alone and gone with it, so that nothing on the machine changes. Root may make such a
# namespace; anyone else makes it inside a user namespace of their own, as root there.
#   NORVANE_CHROMIUM_ETC=DIR NORVANE_CHROMIUM=/usr/bin/chromium chromium_with_policies.sh ARGS...
set -eu
etc=${NORVANE_CHROMIUM_ETC:?the folder to see as /etc/chromium}
chromium=${NORVANE_CHROMIUM:?the chromium to start}
as_root=
[ "$(id -u)" -eq 0 ] || as_root=--map-root-user
# shellcheck disable=SC2016,SC2086
exec unshare --mount --propagation private $as_root sh -c \
  'mount --bind "$0" /etc/chromium && exec "$@"' "$etc" "$chromium" "$@"
