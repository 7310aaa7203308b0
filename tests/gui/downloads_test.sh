#!/usr/bin/env bash
# End-to-end: downloads in the real window, against the demo server. A
# compressed export arrives whole; a generated page in a plain window that
# saves a file of its own goes through the shell's staging and numbering; a
# shell killed during a download leaves a staging folder that the next start
# removes (a second launch meanwhile removes nothing); another site's page
# that pushes files without a click gets a few, none shown.
# Runs itself under Xvfb and a private D-Bus session.
set -euo pipefail
BUILD=${1:?usage: downloads_test.sh DEMO_BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
source "$(dirname "$0")/session.sh"
start_session
mkdir -p "$DOWNLOADS"
printf "member's own" > "$DOWNLOADS/report.pdf"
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

# The page opens a plain window that saves report.pdf by itself.
click 830 170
check "a plain window's download is numbered and revealed" \
    wait_for "the generated report" revealed 'report%20(1).pdf'
check "the member's file of the same name stays" test "$(cat "$DOWNLOADS/report.pdf")" = "member's own"
check "the generated report arrived" grep -q 'Made by the page' "$DOWNLOADS/report (1).pdf"
check "it has the member's usual modes" test "$(stat -c %a "$DOWNLOADS/report (1).pdf")" = 644
check "nothing else was written" test "$(ls -A "$DOWNLOADS" | tr '\n' '|')" = "export.csv|report (1).pdf|report.pdf|"
wmctrl -c 'Generated report' || true

# A download under way, its shell killed.
click 1110 670
wait_for "the download to start" grep -q '^held download started' "$REPORTS"
staging() { find "$DOWNLOADS" -mindepth 2 -name '*.wkdownload' -print -quit 2> /dev/null | grep -q .; }
check "the download is under way in its staging folder" wait_for "the staging folder" staging
"$BUILD/orvane"
check "a second launch leaves the running shell's download alone" staging
# As a power loss would: the shell and the web engine's processes stop at
# once, none of them left to tidy up after the others.
program=("$SHELL_PID" $(pgrep -P "$SHELL_PID" || true))
kill -STOP "${program[@]}"
kill -KILL "${program[@]}"
wait "$SHELL_PID" 2> /dev/null || true
check "the killed shell left its partial file" staging
start_shell
wait_for "the app page again" more_reports '"kind":"listening"' 1
check "the next start removed it, and only it" \
    test "$(ls -A "$DOWNLOADS" | tr '\n' '|')" = "export.csv|report (1).pdf|report.pdf|"

# Another site that starts eight downloads without a click.
wait_for_window
border=$(window_border "$wid")
refused() { [[ $(grep -c '^Could not save a download: https://127.0.0.1:8444 started more than 3 downloads in a minute without a click$' "$T/shell.err") -eq 5 ]]; }
pushed() { [[ $(ls "$DOWNLOADS" | grep -c '^pushed') -eq 3 ]]; }
click 830 220
wait_for "the other site's page" reported '"kind":"pushed"'
check "five of its eight downloads are refused" wait_for "the refusals" refused
check "three arrive" wait_for "the three" pushed
check "none is revealed" test -z "$(grep ShowItems "$DESKTOP_LOG" | grep pushed || true)"
# A link there that the member clicks, through a redirect.
click 250 130
check "the member's own click there is revealed" wait_for "the chosen file" revealed chosen.txt

end_window_checks "downloads test"
