#!/usr/bin/env bash
# An installation that has returned survives a power loss: the app is on an
# ext4 file system in a disk image, and right after the release tool's
# `install` the image is copied as the disk holds it, without the data the
# kernel still keeps in memory. Mounted, the copy must hold the new app
# whole: every file's data and mode, the links, the folders' modes. The app
# has more files than the usual limit of 1024 descriptors, and the install
# runs under a limit of 200, so that flushing file by file may not keep
# them all open. Needs root for the loop device and the private mount
# namespace; without it the test is skipped.
# Usage: power_loss_test.sh PATH/TO/orvane-release IDENTIFIER
set -euo pipefail
tool=$(realpath "$1")
identifier=$2
if [ "$(id -u)" != 0 ] || ! command -v mkfs.ext4 > /dev/null; then
    echo "power loss: needs root and mkfs.ext4, skipped"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

snapshot() {
    (cd "$1" && find . -printf '%p %y %m %l\n' | LC_ALL=C sort &&
        find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum)
}
export -f snapshot

make_app() {  # make_app VERSION DIR FILES
    mkdir -p "$2/lib" "$2/share/files" "$2/sealed"
    printf '#!/bin/sh\necho %s\n' "$1" > "$2/orvane"
    chmod 755 "$2/orvane"
    printf '%s\n' "$identifier" > "$2/app-identifier"
    head -c $((3 << 20)) /dev/urandom > "$2/lib/blob"
    ln -s ../orvane "$2/lib/link"
    ln "$2/orvane" "$2/lib/hard"
    head -c "$(($3 * 600))" /dev/urandom | split -b 600 -a 4 - "$2/share/files/file-"
    echo "$1" > "$2/sealed/inside"
    chmod 555 "$2/sealed"
}
make_app 1.0 old 10
make_app 2.0 new 1500
# GNU tar keeps the hard link as one.
tar czf new.tar.gz new
expected=$(snapshot new)

truncate -s 256M disk.img
mkfs.ext4 -q -E lazy_itable_init=0,lazy_journal_init=0 disk.img
# The journal is committed only when asked (commit=600), as it would be on
# a machine that loses power within the usual five seconds.
unshare -m bash -c '
    set -e
    disk=$(losetup --find --show disk.img)
    trap "umount -l mnt 2> /dev/null; losetup -d $disk" EXIT
    mkdir mnt
    mount -o commit=600 "$disk" mnt
    cp -a old mnt/Orvane
    sync
    (ulimit -n 200 && exec "$1" install new.tar.gz mnt/Orvane)
    cp --sparse=always disk.img lost-power.img
' sh "$tool"

mkdir restarted
unshare -m bash -c '
    set -e
    mount -o loop lost-power.img restarted
    snapshot restarted/Orvane > after.txt
    umount restarted
'
if [ "$(cat after.txt)" != "$expected" ]; then
    echo "FAIL: after the power loss the app is not the new one:" >&2
    diff <(echo "$expected") after.txt | head -20 >&2
    exit 1
fi
echo "power loss: the installed app survived whole"
