#!/usr/bin/env bash
# Installing over a real app folder when things go wrong, through the release
# tool's `install` (the shell's own installation code): a folder laid out by
# `cmake --install`, a parent the member may not write, a full disk, each
# move of the swap failing, the touch of the app folder after it, and the
# tool killed with SIGKILL at a spread of moments. Needs root for the other
# user and the private mount namespaces (CI runs as root); without it those
# parts are skipped.
# Usage: install_test.sh BUILD_DIR PATH/TO/orvane-release PATH/TO/rename_faults.so
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh"
build=$(realpath "$1")
tool=$(realpath "$2")
faults=$(realpath "$3")
# A sanitized tool needs its sanitizer's runtime loaded before anything
# preloaded into it.
asan_runtime=$(ldd "$tool" | grep -o '/[^ ]*libasan\.so[^ ]*' || true)
preload=${asan_runtime:+$asan_runtime:}$faults
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the unprivileged user reads the archives here
cd "$work"

# Runs the tool; sets $status and $err.
run() {
    set +e
    err=$("$@" 2>&1 > /dev/null)
    status=$?
    set -e
}
expect() {  # expect STATUS ERROR-TEXT DESCRIPTION
    [ "$status" = "$1" ] || fail "$3: exit $status, expected $1 ($err)"
    [ -z "$2" ] || [ "$err" = "$2" ] || fail "$3: error '$err', expected '$2'"
}

# Every entry of a folder with its kind, mode and link target, and every
# file's hash: equal snapshots, equal apps.
snapshot() {
    (cd "$1" && find . -printf '%p %y %m %l\n' | LC_ALL=C sort &&
        find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum)
}
export -f snapshot

# ---- cmake --install lays out a marked app folder, and only that updates
"$(dirname "$0")/../support/install_app.sh" "$build" --prefix "$work/prefix" > /dev/null
installed="$work/prefix/lib/orvane"
identifier=$(cat "$installed/app-identifier")
[ -x "$installed/orvane" ] || fail "cmake --install laid out no program"

# An app of VERSION at DIR, with BLOB_KIB of incompressible data and FILES
# small files.
make_app() {
    mkdir -p "$2/lib" "$2/share/files" "$2/share/empty"
    printf '#!/bin/sh\necho %s\n' "$1" > "$2/orvane"
    chmod 755 "$2/orvane"
    printf '%s\n' "$identifier" > "$2/app-identifier"
    ln -s ../orvane "$2/lib/link"
    head -c "$(($3 * 1024))" /dev/urandom > "$2/lib/blob"
    head -c "$((${4:-3} * 2000))" /dev/urandom | split -b 2000 -a 3 - "$2/share/files/file-"
}

# SECONDS.MICROSECONDS for sleep.
seconds() { printf '%d.%06d' $(($1 / 1000000)) $(($1 % 1000000)); }

cp -a "$installed" release-from-install
echo "added by the release" > release-from-install/news
"$tool" pack release-from-install from-install.tar.gz > /dev/null
run "$tool" install from-install.tar.gz "$installed"
expect 0 "" "install over the folder cmake --install made"
[ "$(snapshot "$installed")" = "$(snapshot release-from-install)" ] ||
    fail "the installed folder differs from the release"
# The program's own build folder carries no marker, so a program run from
# there never updates itself; a folder without one is refused as it is.
[ ! -e "$build/app-identifier" ] || fail "the build folder carries the marker"
cp -a "$installed" unmarked
rm unmarked/app-identifier
run "$tool" install from-install.tar.gz unmarked
expect 1 "$work/unmarked has no marker app-identifier naming $identifier" "install over an unmarked folder"

make_app 1.0 old 16
make_app 2.0 new 64
"$tool" pack new new.tar.gz > /dev/null
old_snapshot=$(snapshot old)
new_snapshot=$(snapshot new)

if [ "$(id -u)" != 0 ]; then
    echo "install faults: not root, skipping the other user, mount namespaces and kills"
    [ "$failures" -eq 0 ] || exit 1
    exit 0
fi

# What an installation leaves beside the app: the app, and the installer's
# lock file, kept for the next installation.
beside() { ls -A "$1" | grep -vx '.Orvane.install-lock' | tr '\n' ' '; }

# ---- a parent the member may not write: the installation needs its
# administrator step (the shell's), and installs nothing by itself
mkdir -p locked/parent
cp -a old locked/parent/Orvane
chmod -R a+rX locked
run setpriv --reuid=nobody --regid=nogroup --clear-groups "$tool" install new.tar.gz locked/parent/Orvane
expect 1 "$work/locked/parent: Permission denied" "parent not writable"
[ "$(snapshot locked/parent/Orvane)" = "$old_snapshot" ] || fail "parent not writable: the app changed"
[ "$(ls -A locked/parent)" = Orvane ] || fail "parent not writable: left $(ls -A locked/parent)"

# The same for root on a read-only file system.
mkdir -p read-only
cp -a old read-only/Orvane
run unshare -m sh -c 'mount --bind -o ro "$1" "$1" && exec "$2" install "$3" "$1/Orvane"' \
    sh "$work/read-only" "$tool" new.tar.gz
expect 1 "$work/read-only: Read-only file system" "read-only parent"
[ "$(snapshot read-only/Orvane)" = "$old_snapshot" ] || fail "read-only parent: the app changed"

# ---- a parent where others may rename: the folder swapped in must be the
# one unpacked. Another user's process renames the extraction folder away
# and puts its own in its place right before the swap (rename_faults does
# it); the installation puts the old app back.
mkdir -p -m 1777 shared
cp -a old shared/Orvane
run env LD_PRELOAD="$preload" ORVANE_FAULT_REPLACE_BEFORE_EXCHANGE=1 \
    "$tool" install new.tar.gz shared/Orvane
expect 1 "$work/shared/Orvane: the unpacked app was replaced by another folder before it could be put in place; the previous app is back" "replaced extraction folder"
[ "$(snapshot shared/Orvane)" = "$old_snapshot" ] || fail "replaced extraction folder: the app changed"
[ ! -e shared/Orvane/intruder ] || fail "replaced extraction folder: the intruder's folder is in place"
run "$tool" install new.tar.gz shared/Orvane
expect 0 "" "install into a sticky parent"
[ "$(snapshot shared/Orvane)" = "$new_snapshot" ] || fail "sticky parent: not the new app"
[ "$(beside shared)" = "Orvane " ] || fail "sticky parent: left $(beside shared)"

# ---- a full disk: the app on a small tmpfs that the new app does not fit
mkdir -p small big-app
make_app 3.0 big-app/Orvane 2048
"$tool" pack big-app/Orvane big.tar.gz > /dev/null
unshare -m bash -c '
    mount -t tmpfs -o size=1m tmpfs small
    cp -a old small/Orvane
    before=$(snapshot small/Orvane)
    err=$("$1" install big.tar.gz small/Orvane 2>&1)
    echo "status $?"
    echo "error $err"
    [ "$(snapshot small/Orvane)" = "$before" ] || echo "the app changed"
    [ "$(ls -A small | grep -vx .Orvane.install-lock)" = Orvane ] || echo "left $(ls -A small | tr "\n" " ")"
' sh "$tool" > full-disk.txt
[ "$(cat full-disk.txt)" = "status 1
error cannot write Orvane/lib/blob: No space left on device" ] || fail "full disk: $(cat full-disk.txt)"

# ---- no exchange on this file system, and the second rename fails: the
# old app goes back. Without the failure the two renames install.
mkdir faulty
cp -a old faulty/Orvane
run env LD_PRELOAD="$preload" ORVANE_FAULT_NO_EXCHANGE=1 ORVANE_FAULT_RENAME_ONTO=Orvane \
    "$tool" install new.tar.gz faulty/Orvane
expect 1 "$work/faulty/Orvane: Input/output error" "failed swap"
[ "$(snapshot faulty/Orvane)" = "$old_snapshot" ] || fail "failed swap: the old app is not back"
[ "$(beside faulty)" = "Orvane " ] || fail "failed swap: left $(beside faulty)"
run env LD_PRELOAD="$preload" ORVANE_FAULT_NO_EXCHANGE=1 "$tool" install new.tar.gz faulty/Orvane
expect 0 "" "install without exchange"
[ "$(snapshot faulty/Orvane)" = "$new_snapshot" ] || fail "install without exchange: not the new app"

# ---- the swap's other moves fail. One that fails before the old app has
# left its place (an exchange that fails other than for want of one or,
# without exchange, the old app's rename into the backup folder) fails the
# installation with the file system's error and leaves the old app there.
# Once the exchange has put the new app in, an old app that cannot reach
# the backup folder is removed all the same and the update stands. Without
# exchange, when both the new app's rename and the old app's return fail,
# the old app is kept whole in the backup folder, and the error says where.
swap_fault() {  # swap_fault ENV...: installs new over old in faulty/
    rm -rf faulty && mkdir faulty && cp -a old faulty/Orvane
    run env LD_PRELOAD="$preload" "$@" "$tool" install new.tar.gz faulty/Orvane
}
swap_fault ORVANE_FAULT_EXCHANGE_FAILS=1
expect 1 "$work/faulty/Orvane: Input/output error" "failed exchange"
[ "$(snapshot faulty/Orvane)" = "$old_snapshot" ] || fail "failed exchange: the app changed"
[ "$(beside faulty)" = "Orvane " ] || fail "failed exchange: left $(beside faulty)"
swap_fault ORVANE_FAULT_NO_EXCHANGE=1 ORVANE_FAULT_RENAME_ONTO=current_app
expect 1 "$work/faulty/Orvane: Input/output error" "old app not moved"
[ "$(snapshot faulty/Orvane)" = "$old_snapshot" ] || fail "old app not moved: the app changed"
[ "$(beside faulty)" = "Orvane " ] || fail "old app not moved: left $(beside faulty)"
swap_fault ORVANE_FAULT_RENAME_ONTO=current_app
expect 0 "" "old app not backed up after the exchange"
[ "$(snapshot faulty/Orvane)" = "$new_snapshot" ] || fail "old app not backed up: not the new app"
[ "$(beside faulty)" = "Orvane " ] || fail "old app not backed up: left $(beside faulty)"
swap_fault ORVANE_FAULT_NO_EXCHANGE=1 ORVANE_FAULT_RENAME_ONTO=Orvane \
    ORVANE_FAULT_RENAME_FAILURES=2
kept=$(ls -d "$work"/faulty/.Orvane.backup-*/current_app 2> /dev/null || true)
expect 1 "$work/faulty/Orvane: Input/output error; the previous app is kept at $kept" "old app not put back"
[ -n "$kept" ] && [ "$(snapshot "$kept")" = "$old_snapshot" ] ||
    fail "old app not put back: the old app is not kept whole ($(ls -A faulty | tr '\n' ' '))"
[ "$(beside faulty)" = "$(basename "$(dirname "$kept")") " ] ||
    fail "old app not put back: left $(beside faulty)"

# ---- after the swap the app folder is touched: its time is the
# installation's end, not that of its unpacking a second before (the
# exchange is slowed down to part them), and a touch that fails changes
# nothing else.
mtime_ns() { stat -c %.9Y "$1" | tr -d .; }
swap_fault ORVANE_FAULT_SLOW_EXCHANGE=1
expect 0 "" "slow exchange"
[ "$(snapshot faulty/Orvane)" = "$new_snapshot" ] || fail "slow exchange: not the new app"
touched_after=$(($(mtime_ns faulty/Orvane) - $(mtime_ns faulty/Orvane/orvane)))
[ "$touched_after" -ge 500000000 ] ||
    fail "the app folder was not touched after the swap (${touched_after}ns after its program)"
swap_fault ORVANE_FAULT_NO_TOUCH=1
expect 0 "" "failed touch"
[ -z "$err" ] || fail "failed touch: said '$err'"
[ "$(snapshot faulty/Orvane)" = "$new_snapshot" ] || fail "failed touch: not the new app"
[ "$(beside faulty)" = "Orvane " ] || fail "failed touch: left $(beside faulty)"

# ---- killed mid-install, at growing delays until an install completes
# before its kill. After each kill the folder holds the old app or the new
# one. Without exchange, an instant remains between the two renames where
# the path names nothing and the old app sits whole in the backup folder:
# that outcome is counted, never a mix.
make_app 4.0 large 4096 200
"$tool" pack large large.tar.gz > /dev/null
large_snapshot=$(snapshot large)

kill_loop() {  # kill_loop MODE ENV...
    local mode=$1
    shift
    rm -rf killed && mkdir killed && cp -a old killed/Orvane
    local start end
    start=$(date +%s%N)
    env "$@" "$tool" install large.tar.gz killed/Orvane > /dev/null
    end=$(date +%s%N)
    local took=$(((end - start) / 1000)) # microseconds
    local steps=12 old=0 new=0 gap=0 completed=0 i=0
    while [ "$completed" = 0 ] && [ "$i" -le $((steps * 4)) ]; do
        rm -rf killed && mkdir killed && cp -a old killed/Orvane
        env "$@" "$tool" install large.tar.gz killed/Orvane > /dev/null 2>&1 &
        local pid=$!
        sleep "$(seconds $((took * i / steps)))"
        kill -KILL "$pid" 2> /dev/null || completed=1
        wait "$pid" 2> /dev/null || true
        local now=none
        [ -d killed/Orvane ] && now=$(snapshot killed/Orvane)
        if [ "$now" = "$old_snapshot" ]; then
            old=$((old + 1))
        elif [ "$now" = "$large_snapshot" ]; then
            new=$((new + 1))
        elif [ "$mode" = no-exchange ] && [ ! -e killed/Orvane ] &&
            [ "$(snapshot killed/.Orvane.backup-*/current_app)" = "$old_snapshot" ]; then
            gap=$((gap + 1))
        else
            fail "killed ($mode) after $i/$steps of ${took}us: the folder holds neither app"
        fi
        i=$((i + 1))
    done
    [ "$completed" = 1 ] || fail "killed ($mode): no install completed before its kill"
    echo "killed ($mode): install ${took}us; old $old, new $new, nothing in place $gap"

    # A kill half-way leaves temporary folders; the next installation,
    # holding the installation lock, removes them.
    rm -rf killed && mkdir killed && cp -a old killed/Orvane
    env "$@" "$tool" install large.tar.gz killed/Orvane > /dev/null 2>&1 &
    pid=$!
    sleep "$(seconds $((took / 3)))"
    kill -KILL "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
    env "$@" "$tool" install large.tar.gz killed/Orvane > /dev/null ||
        fail "killed ($mode): the next install failed"
    [ "$(beside killed)" = "Orvane " ] || fail "killed ($mode): left $(beside killed)"
}
kill_loop exchange
kill_loop no-exchange LD_PRELOAD="$preload" ORVANE_FAULT_NO_EXCHANGE=1

end_checks "install faults"
