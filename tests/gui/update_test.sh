#!/usr/bin/env bash
# End-to-end: an installed shell finds itself up to date at start; once the
# demo feed offers a newer release, the tray's "Check for Updates…" finds it,
# installs it over the shell, tells the page and the tray, and the shell
# restarts into it when the page asks. Runs itself under Xvfb and a private
# D-Bus session.
set -euo pipefail
BUILD=${1:?usage: update_test.sh DEMO_BUILD_DIR SOURCE_DIR}
SOURCE=${2:?usage: update_test.sh DEMO_BUILD_DIR SOURCE_DIR}
BUILD=$(cd "$BUILD" && pwd)
source "$(dirname "$0")/session.sh"
source "$(dirname "$0")/next_release.sh"

# The release, announced on the demo feed only once the member has started.
make_next_release "$T"
mv "$T/release/latest.json" "$T/announcement.json"

# The member's shell: the demo build, 0.1.11, installed as a member installs it,
# started by a link (as xdg-open starts it) that may be acted on only once.
# The bus acts late on a name given up, and a process ends only once its
# request has left: the shell must have given the single-instance name up
# before it starts the new process, or that one finds the name taken.
"$install_app" "$BUILD" --prefix "$T/prefix" > /dev/null
PROGRAM=$T/prefix/lib/orvane/orvane
start_session --release-dir "$T/release"
link=orvane://auth/callback/one-time-code
ORVANE_LATE_NAME_RELEASE_MS=3000 LD_PRELOAD=$BUS_DELAYS \
    ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 start_shell "$link"
wait_for "the app page" reported '"kind":"app".*"version":"0.1.11"'
check "the page has the launch's link" reported "\"kind\":\"app\".*\"version\":\"0.1.11\".*\"link\":\\[\"$link\"\\]"
old_shell=$SHELL_PID

# The check at start finds nothing newer; the tray says so and offers a
# check. The member picks it once the release is out: one more request of
# the feed, and the update.
find_tray
says_up_to_date() { [[ -n $(menu_item 'Orvane 0\.1\.11 is up to date') ]]; }
up_to_date() { says_up_to_date && [[ -n $(menu_id 'Check for Updates') ]]; }
feed_requests() { [[ $(grep -c '^feed ' "$REPORTS") -eq $1 ]]; }
tray_lists_session() { [[ -n $(menu_id 'Review the launch plan') ]]; }
check "the tray says the shell is up to date" wait_for "the first check" up_to_date
check "the check at start asked the feed once" feed_requests 1
# The page's summary rebuilds the menu: the click goes to the last one.
wait_for "the summary in the tray" tray_lists_session
mv "$T/announcement.json" "$T/release/latest.json"
gdbus call --session --dest "$tray_bus" --object-path "$tray_menu" \
    --method com.canonical.dbusmenu.Event -- "$(menu_id 'Check for Updates')" clicked '<int32 0>' 0 \
    > /dev/null
check "Check for Updates asks the feed" wait_for "the feed request" feed_requests 2
check "the page hears of the update" wait_for "the announcement" \
    reported '"event":"desktop:update-ready","payload":\{"version":"0.1.12"\}'
offers_restart() { [[ -n $(menu_id 'Restart to Update to 0.1.12') ]] && ! says_up_to_date; }
check "the tray offers the restart" wait_for "the tray's restart item" offers_restart
check "the installed app is the new release" grep -qx app.orvane.Orvane "$T/prefix/lib/orvane/app-identifier"
check "the installed program is the new one" cmp -s "$T/prefix/lib/orvane/orvane" "$T/next/lib/orvane/orvane"
check "only the app and its installer's lock are beside it" \
    test "$(ls -A "$T/prefix/lib" | LC_ALL=C sort | tr '\n' ' ')" = ".orvane.install-lock orvane "
feed_before_restart=$(grep -c '^feed ' "$REPORTS")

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
# The page asked at load, before there was anything to tell: it heard of the
# update once, when it was installed.
announcements=$(report_count '"event":"desktop:update-ready"')
check "the page heard of the update once ($announcements)" test "$announcements" -eq 1
check "the feed was asked twice before the restart" test "$feed_before_restart" -eq 2

if ((failures)); then
    echo "--- shell stderr"; cat "$T/shell.err"
    exit 1
fi
