#!/usr/bin/env bash
# End-to-end: downloads in the real window, against the demo server. A
# compressed export arrives whole.
# Runs itself under Xvfb and a private D-Bus session.
set -euo pipefail
BUILD=${1:?usage: downloads_test.sh DEMO_BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
source "$(dirname "$0")/session.sh"
start_session
start_shell
wait_for_app_window
click() { xdotool mousemove --window "$wid" $(($1 + border)) $(($2 + border)) click 1; }
revealed() { grep -qx "ShowItems file://$DOWNLOADS/$1" "$DESKTOP_LOG"; }

# Sent with Content-Encoding: gzip, so Content-Length counts fewer bytes than
# the file has.
click 830 120
check "a compressed export is revealed" wait_for "the export" revealed export.csv
check "the export arrived decoded and whole" \
    test "$(head -n 1 "$DOWNLOADS/export.csv")" = id,value -a "$(wc -l < "$DOWNLOADS/export.csv")" -eq 2001
check "the export is not reported failed" test -z "$(grep 'export.csv' "$DESKTOP_LOG" | grep Notify || true)"

if [[ $failures -ne 0 ]]; then
    echo "--- the shell's standard error" >&2
    tail -n 60 "$T/shell.err" >&2
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "downloads test: all checks passed"
