#!/usr/bin/env bash
# The built programs as commands, with no display to open: help and version
# on standard output with status 0, wrong usage refused with status 2 and a
# line on standard error that names the argument.
# Usage: command_line_test.sh PATH/TO/orvane PATH/TO/orvane-release VERSION
set -euo pipefail
orvane=$(realpath "$1")
release=$(realpath "$2")
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
# check STATUS STREAM FIRST-LINE PROGRAM ARGUMENT...: the program, run with
# no display and no session, ends with STATUS, its first line on STREAM
# (stdout or stderr) is FIRST-LINE, and the other stream is empty.
check() {
    local status=$1 stream=$2 first=$3
    shift 3
    local rc=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$work" \
        timeout 10 "$@" > stdout 2> stderr < /dev/null || rc=$?
    local other=stderr
    [ "$stream" = stdout ] || other=stdout
    local line
    line=$(head -n 1 "$stream")
    if [ "$rc" != "$status" ] || [ "$line" != "$first" ] || [ -s "$other" ]; then
        echo "FAIL $(basename "$1") ${*:2}: exit $rc (expected $status), first line of $stream" \
            "'$line' (expected '$first'), $other: $(cat "$other")" >&2
        failures=$((failures + 1))
    else
        echo "ok   $(basename "$1") ${*:2}"
    fi
}

check 0 stdout "Usage: orvane [OPTION]... [LINK]..." "$orvane" --help
check 0 stdout "Usage: orvane [OPTION]... [LINK]..." "$orvane" -h
check 0 stdout "orvane (Orvane) $version" "$orvane" --version
check 2 stderr "orvane: unknown option --frobnicate; see orvane --help" "$orvane" --frobnicate
# GTK's own options are not taken: the environment chooses the display.
check 2 stderr "orvane: unknown option --display=:0; see orvane --help" "$orvane" --display=:0
check 2 stderr "orvane: https://example.com is not an orvane: link; see orvane --help" \
    "$orvane" https://example.com

check 0 stdout "orvane-release: make and check what the Orvane shell's updater accepts." \
    "$release" --help
check 0 stdout "orvane-release (Orvane) $version" "$release" --version

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
