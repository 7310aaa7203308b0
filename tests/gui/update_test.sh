#!/usr/bin/env bash
# End-to-end, as a member installs and keeps the shell. The member unpacks
# the release archive (the demo build, 0.1.11) and installs it with the
# archive's own installer, without root, under ~/.local, and starts it with
# the command the install puts on the PATH and an orvane: link. The shell
# finds itself up to date at start; once the demo feed offers a newer release
# (0.1.12, made with the release command), the tray's "Check for Updates…"
# finds it and installs it over the shell without asking anything, the page
# and the tray hear of it, and the shell restarts into it when the page asks,
# without the launch's link. Then the member uninstalls it, and nothing of it
# is left.
#
# Run as root, it makes the releases as root and the member is an
# unprivileged user (nobody); otherwise the member is the user running it.
# The member's part runs itself under Xvfb and a private D-Bus session.
set -euo pipefail
BUILD=${1:?usage: update_test.sh DEMO_BUILD_DIR SOURCE_DIR}
SOURCE=${2:?usage: update_test.sh DEMO_BUILD_DIR SOURCE_DIR}
BUILD=$(cd "$BUILD" && pwd)
SOURCE=$(cd "$SOURCE" && pwd)

if [[ -z ${UPDATE_TEST_ROOT:-} ]]; then
    umask 022
    R=$(mktemp -d)
    chmod 755 "$R"
    trap 'rm -rf "$R"' EXIT
    # The release, announced on the demo feed only once the member has
    # started: the member renames the announcement into place.
    source "$(dirname "$0")/next_release.sh"
    make_next_release "$R"
    mv "$R/release/latest.json" "$R/release/announcement.json"
    # The member's download: the demo build's app folder, packed as a
    # release's is.
    "$(dirname "$0")/../support/install_app.sh" "$BUILD" --prefix "$R/stage" > /dev/null
    "$BUILD/orvane-release" pack "$R/stage/lib/orvane" "$R/orvane-0.1.11.tar.gz" > /dev/null
    member=(env UPDATE_TEST_ROOT="$R" "$0" "$BUILD" "$SOURCE")
    if ((EUID == 0)); then
        # The member's own folder, and the demo server's key where the
        # member, who runs the server, can read it.
        member_id=65534
        install -d -o "$member_id" -g "$member_id" -m 700 "$R/member" "$R/member/tls"
        install -o "$member_id" -g "$member_id" -m 600 "$BUILD/demo-tls/cert.pem" \
            "$BUILD/demo-tls/key.pem" "$R/member/tls"
        chown "$member_id:$member_id" "$R/release"
        member=(setpriv --reuid="$member_id" --regid="$member_id" --clear-groups --inh-caps=-all
            env TMPDIR="$R/member" DEMO_TLS="$R/member/tls" "${member[@]}")
    fi
    status=0
    "${member[@]}" || status=$?
    exit "$status"
fi

# ---- the member's session
R=$UPDATE_TEST_ROOT
source "$(dirname "$0")/session.sh"
use_generic_xdg_utils
identifier=app.orvane.Orvane
app=$HOME/.local/lib/orvane
entry=$XDG_DATA_HOME/applications/$identifier.desktop
# A pkexec that only writes down that it was asked: an install of the
# member's own never needs it.
mkdir "$T/bin"
printf '#!/bin/sh\necho "$*" >> "%s"\nexit 126\n' "$T/pkexec-calls" > "$T/bin/pkexec"
chmod 755 "$T/bin/pkexec"
# The member's PATH has ~/.local/bin, as Debian's ~/.profile gives it.
export PATH="$HOME/.local/bin:$T/bin:$PATH"

start_session --release-dir "$R/release"
cp "$XDG_CONFIG_HOME/mimeapps.list" "$T/mimeapps.list.before"

# ---- the member installs the download
mkdir "$T/download"
tar xzf "$R/orvane-0.1.11.tar.gz" -C "$T/download"
installs() { "$T/download/orvane/install" > "$T/install.out" 2>&1; }
check "the archive's installer installs without root" installs
check "the app folder is the download's" diff -r "$T/download/orvane" "$app"
rm -r "$T/download"
check "the link runs the installed program" test "$(readlink "$HOME/.local/bin/orvane")" = "$app/orvane"
check "the entry names the installed program" grep -qx "Exec=$app/orvane %u" "$entry"
check "desktop-file-validate accepts the entry" desktop-file-validate "$entry"
for icon in 32x32:32x32.png 128x128:128x128.png 256x256:128x128@2x.png; do
    check "the theme has the ${icon%%:*} icon" \
        cmp -s "$app/icons/${icon#*:}" "$XDG_DATA_HOME/icons/hicolor/${icon%%:*}/apps/$identifier.png"
done
handler() { xdg-mime query default x-scheme-handler/orvane; }
check "orvane: links open the entry" test "$(handler)" = "$identifier.desktop"
other_member() {
    HOME=$T/other XDG_CONFIG_HOME=$T/other/.config XDG_DATA_HOME=$T/other/.local/share "$@"
}
check "for this member only" test -z "$(other_member handler)"
check "the member's own choices are untouched" cmp -s "$XDG_CONFIG_HOME/mimeapps.list" "$T/mimeapps.list.before"

# The member's command, started with a link that may be acted on only once.
# The bus acts late on a name given up, and a process ends only once its
# request has left: the shell must have given the single-instance name up
# before it starts the new process, or that one finds the name taken.
PROGRAM=orvane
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
mv "$R/release/announcement.json" "$R/release/latest.json"
click_menu 'Check for Updates'
check "Check for Updates asks the feed" wait_for "the feed request" feed_requests 2
check "the page hears of the update" wait_for "the announcement" \
    reported '"event":"desktop:update-ready","payload":\{"version":"0.1.12"\}'
offers_restart() { [[ -n $(menu_id 'Restart to Update to 0.1.12') ]] && ! says_up_to_date; }
check "the tray offers the restart" wait_for "the tray's restart item" offers_restart
check "the update asked for nothing" test ! -e "$T/pkexec-calls"
check "the app folder is the new release's, installer included" \
    diff -r -x installed-release "$R/next/orvane" "$app"
check "only the app and its installer's lock are beside it" \
    test "$(ls -A "$HOME/.local/lib" | LC_ALL=C sort | tr '\n' ' ')" = ".orvane.install-lock orvane "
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
pids+=($(pgrep -f "^$app/orvane" || true))
wait_for "the old process to end" shell_gone
old_status=0
wait "$old_shell" || old_status=$?
check "the old process exited 0" test "$old_status" -eq 0
check "the restart logs no critical warning" glib_complaints
check "one window" test "$(app_windows | wc -l)" -eq 1
# The page asked at load, before there was anything to tell: it heard of the
# update once, when it was installed.
announcements=$(report_count '"event":"desktop:update-ready"')
check "the page heard of the update once ($announcements)" test "$announcements" -eq 1
check "the feed was asked twice before the restart" test "$feed_before_restart" -eq 2

# ---- the member quits and uninstalls, data included
new_shell=$(pgrep -f "^$app/orvane")
helpers=$(pgrep -P "$new_shell" | tr '\n' ' ')
kill -TERM "$new_shell"
# The web engine's processes write the member's caches until they end.
all_gone() { local pid; for pid in $new_shell $helpers; do ! kill -0 "$pid" 2> /dev/null || return 1; done; }
wait_for "the shell and its web processes to end" all_gone
uninstalls() { "$app/uninstall" --delete-data > "$T/uninstall.out" 2>&1; }
check "the uninstaller removes it" uninstalls
check "nothing is left in ~/.local" test -z "$(find "$HOME/.local" -mindepth 1 2> /dev/null)"
check "nothing of the app is left in the member's data and caches" \
    test -z "$(find "$XDG_DATA_HOME" "$XDG_CACHE_HOME" -name "*$identifier*"; grep -rl "$identifier" "$XDG_DATA_HOME" || true)"
check "orvane: links open nothing" test -z "$(handler)"
check "the member's own choices are still untouched" \
    cmp -s "$XDG_CONFIG_HOME/mimeapps.list" "$T/mimeapps.list.before"

if ((failures)); then
    echo "--- installer"; cat "$T/install.out" "$T/uninstall.out" 2> /dev/null || true
fi
end_window_checks "update test"
