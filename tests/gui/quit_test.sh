#!/usr/bin/env bash
# End-to-end: the member quits while a download is still arriving and the
# page keeps calling the shell. The shell ends at once and cleanly, the
# cut-off download leaves nothing in the Downloads folder, and the shell's
# teardown runs: the tray icon's temporary folder, used here because the
# runtime folder cannot be, is gone. In a build with
# the sanitizers (CI's demo build), a use after free or a bad free on the way
# out ends the program with the sanitizer's report instead.
# Runs itself under Xvfb and a private D-Bus session.
set -euo pipefail
BUILD=${1:?usage: quit_test.sh DEMO_BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
source "$(dirname "$0")/session.sh"
start_session
touch "$T/not-a-folder"
mkdir -m 700 "$T/tmp"
XDG_RUNTIME_DIR="$T/not-a-folder" TMPDIR="$T/tmp" start_shell
wait_for_app_window
xdotool mousemove --window "$wid" $((1110 + border)) $((670 + border)) click 1
wait_for "the page to get busy" reported '"kind":"busy"'
wait_for "the download to start" grep -q '^held download started' "$REPORTS"
staging() { [[ -n $(find "$DOWNLOADS" -mindepth 2 -type f -print -quit 2> /dev/null) ]]; }
check "the download is under way in its staging folder" wait_for "the staging folder" staging

check "the tray icon is in a temporary folder" test -n "$(ls -A "$T/tmp")"
key ctrl+q
check "Ctrl+Q quits with a download and page calls in flight" wait_for "the shell to quit" shell_gone
status=0
wait "$SHELL_PID" || status=$?
check "the shell exits with status 0 (it gave $status)" test "$status" -eq 0
check "no sanitizer report" test -z "$(grep -E 'AddressSanitizer|runtime error' "$T/shell.err" || true)"
check "the cut-off download leaves nothing behind" test -d "$DOWNLOADS" -a -z "$(ls -A "$DOWNLOADS")"
check "the tray icon's temporary folder is gone" test -z "$(ls -A "$T/tmp")"

end_window_checks "quit test"
