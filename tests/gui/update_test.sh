#!/usr/bin/env bash
# End-to-end: an installed shell finds a newer release on the demo feed,
# installs it over itself, tells the page and the tray, and restarts into it
# when the page asks. Runs itself under Xvfb and a private D-Bus session.
set -euo pipefail
BUILD=${1:?usage: update_test.sh DEMO_BUILD_DIR SOURCE_DIR}
SOURCE=${2:?usage: update_test.sh DEMO_BUILD_DIR SOURCE_DIR}
BUILD=$(cd "$BUILD" && pwd)
source "$(dirname "$0")/session.sh"
source "$(dirname "$0")/next_release.sh"

# The release, served by the demo feed.
make_next_release "$T"

# The member's shell: the demo build, 0.1.11, installed as a member installs it,
# started by a link (as xdg-open starts it) that may be acted on only once.
"$install_app" "$BUILD" --prefix "$T/prefix" > /dev/null
PROGRAM=$T/prefix/lib/orvane/orvane
start_session --release-dir "$T/release"
link=orvane://auth/callback/one-time-code
start_shell "$link"
wait_for "the app page" reported '"kind":"app".*"version":"0.1.11"'
check "the page has the launch's link" reported "\"kind\":\"app\".*\"version\":\"0.1.11\".*\"link\":\\[\"$link\"\\]"
old_shell=$SHELL_PID

check "the page hears of the update" wait_for "the announcement" \
    reported '"event":"desktop:update-ready","payload":\{"version":"0.1.12"\}'
find_tray
offers_restart() { [[ -n $(menu_id 'Restart to Update to 0.1.12') ]]; }
check "the tray offers the restart" wait_for "the tray's restart item" offers_restart
check "the installed app is the new release" grep -qx app.orvane.Orvane "$T/prefix/lib/orvane/app-identifier"
check "the installed program is the new one" cmp -s "$T/prefix/lib/orvane/orvane" "$T/next/lib/orvane/orvane"
check "only the app and its installer's lock are beside it" \
    test "$(ls -A "$T/prefix/lib" | LC_ALL=C sort | tr '\n' ' ')" = ".orvane.install-lock orvane "
feed_requests=$(grep -c '^feed ' "$REPORTS")

# The page asks for the restart: a new process runs the new version, the
# old one ends well, and there is one window. The new process starts without
# the launch's link: it has no current link and hears none.
links=$(report_count '"event":"deep-link://new-url"')
wid=$(main_window)
border=$(window_border "$wid")
xdotool mousemove --window "$wid" $((1110 + border)) $((620 + border)) click 1
check "the new version runs after the restart" wait_for "the new version's page" \
    reported '"kind":"app".*"version":"0.1.12"'
check "the new version has no current link" reported '"kind":"app".*"version":"0.1.12".*"link":null'
check "the new version hears no link" test "$(report_count '"event":"deep-link://new-url"')" -eq "$links"
pids+=($(pgrep -f "^$PROGRAM" || true))
wait_for "the old process to end" shell_gone
old_status=0
wait "$old_shell" || old_status=$?
check "the old process exited 0" test "$old_status" -eq 0
check "the restart logs no critical warning" test -z "$(grep CRITICAL "$T/shell.err" || true)"
check "one window" test "$(app_windows | wc -l)" -eq 1
# Once from the announcement or from the page's own question, twice when the
# installation ended between the page listening and its question.
announcements=$(report_count '"event":"desktop:update-ready"')
check "the page heard of the update once or twice ($announcements)" test "$announcements" -ge 1 -a "$announcements" -le 2
check "the feed was asked once before the restart" test "$feed_requests" -eq 1

if ((failures)); then
    echo "--- shell stderr"; cat "$T/shell.err"
    exit 1
fi
