#!/bin/sh
# Runs a command in which s390x programs start through qemu-user, as they do
# on a machine with Debian's binfmt entry: the test programs start the
# service binary, which starts its own links. Uses the machine's entry when
# it has one; otherwise registers Debian's entry in a private binfmt_misc of
# a user namespace (Linux 6.7 and later), so nothing changes on the host.
# Exits 125 when neither is possible.
set -eu
entry=/usr/lib/binfmt.d/qemu-s390x.conf
if grep -qs '^enabled' /proc/sys/fs/binfmt_misc/qemu-s390x; then
  exec "$@"
fi
if [ ! -r "$entry" ]; then
  echo "with-s390x-binfmt: $entry is missing (package qemu-user-static)" >&2
  exit 125
fi
exec unshare --user --map-root-user --mount sh -c '
  if ! mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null ||
     ! cat "$0" > /proc/sys/fs/binfmt_misc/register; then
    echo "with-s390x-binfmt: this kernel has no binfmt_misc of its own for a user namespace" >&2
    exit 125
  fi
  exec "$@"' "$entry" "$@"
