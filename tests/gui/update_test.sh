#!/usr/bin/env bash
# End-to-end: an installed shell finds a newer release on the demo feed,
# installs it over itself, tells the page and the tray, and restarts into it
# when the page asks. Runs itself under Xvfb and a private D-Bus session.
set -euo pipefail
BUILD=${1:?usage: update_test.sh DEMO_BUILD_DIR SOURCE_DIR}
SOURCE=${2:?usage: update_test.sh DEMO_BUILD_DIR SOURCE_DIR}
BUILD=$(cd "$BUILD" && pwd)
source "$(dirname "$0")/session.sh"
release_tool=$BUILD/orvane-release

# The release: the same program reporting 0.1.12, built beside the demo
# build with its certificate and update key, installed into a folder of its
# own, packed, signed and announced as the demo feed expects.
next=$BUILD/next-release
cmake -S "$SOURCE" -B "$next" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_DEMO=ON \
    -DORVANE_VERSION=0.1.12 -DORVANE_DEMO_KEYS="$BUILD/demo-tls" -DORVANE_BUILD_TESTS=OFF > /dev/null
cmake --build "$next" --target orvane orvane-install-update > /dev/null
"$install_app" "$next" --prefix "$T/next" > /dev/null
mkdir -p "$T/release"
archive=$T/release/orvane-0.1.12.tar.gz
"$release_tool" pack "$T/next/lib/orvane" "$archive"
"$release_tool" sign --secret "$BUILD/demo-tls/update.key" --version 0.1.12 "$archive" > /dev/null
"$release_tool" manifest --version 0.1.12 --notes "The demo's next release" \
    --platform "linux-x86_64-app=https://localhost:8443/releases/desktop/stable/files/orvane-0.1.12.tar.gz,$archive.minisig" \
    > "$T/release/latest.json"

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
