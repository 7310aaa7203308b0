#!/usr/bin/env bash
# End-to-end: a member's shell that root installed (a root-owned app folder,
# as under /usr/local) and a newer signed release on the demo feed. Automatic
# checks download and verify it but ask for no rights; only the member's
# click on the tray's install item runs the installer through pkexec, while
# the window, the page's bridge, the tray and SIGTERM go on answering. A
# dismissed prompt leaves the item offered, and nothing is downloaded or
# asked again by itself; an archive the member changes while the prompt is
# up is refused by the installer, which verifies it as root. A read-only app
# folder is never updated.
#
# Run as root: it builds, installs, signs and serves as root, then runs each
# desktop session as an unprivileged member (nobody) under Xvfb and a private
# D-Bus session. pkexec is a stand-in on the member's PATH that writes down
# each call and runs the command with real rights through sudo, allowed by a
# rule the test adds for the member and that installer alone.
set -euo pipefail
BUILD=${1:?usage: update_admin_test.sh DEMO_BUILD_DIR SOURCE_DIR}
SOURCE=${2:?usage: update_admin_test.sh DEMO_BUILD_DIR SOURCE_DIR}
BUILD=$(cd "$BUILD" && pwd)
SOURCE=$(cd "$SOURCE" && pwd)
# The member's session this run is: none (root's part), writable or read-only.
part=${3:-root}
member_id=65534

if [[ $part == root ]]; then
    if ((EUID != 0)); then
        echo "skipped: the test installs as root and runs the shell as another user"
        exit 77
    fi
    umask 022
    R=$(mktemp -d)
    chmod 755 "$R"
    rule=/etc/sudoers.d/orvane-update-admin-test-$$
    install_app=$(cd "$(dirname "$0")/../support" && pwd)/install_app.sh
    cleanup() {
        rm -f "$rule"
        rm -rf "$R"
    }
    trap cleanup EXIT

    # The release, as the other update test makes it.
    source "$(dirname "$0")/next_release.sh"
    make_next_release "$R"

    # The member's shell, 0.1.11, installed by root as under /usr/local.
    "$install_app" "$BUILD" --prefix "$R/prefix" > /dev/null

    # The member's own folder, and the demo server's key where the member,
    # who runs the server, can read it.
    install -d -o "$member_id" -g "$member_id" -m 700 "$R/member" "$R/member/tls"
    install -o "$member_id" -g "$member_id" -m 600 "$BUILD/demo-tls/cert.pem" "$BUILD/demo-tls/key.pem" \
        "$R/member/tls"

    # The member may run the installer, and nothing else, as root. In a
    # build with the sanitizers the installer keeps the session's sanitizer
    # settings, as the shell does.
    {
        printf 'Defaults:#%s env_keep += "ASAN_OPTIONS UBSAN_OPTIONS"\n' "$member_id"
        printf '#%s ALL=(root) NOPASSWD: %s\n' "$member_id" "$R/prefix/lib/orvane/orvane-install-update"
    } > "$R/sudoers"
    visudo -cqf "$R/sudoers"
    install -m 440 "$R/sudoers" "$rule"

    member=(setpriv --reuid="$member_id" --regid="$member_id" --clear-groups --inh-caps=-all
        env HOME="$R/member" TMPDIR="$R/member" DEMO_TLS="$R/member/tls" ADMIN_TEST_ROOT="$R"
        "$0" "$BUILD" "$SOURCE")
    status=0
    # The app folder on a read-only file system: the prefix bound read-only
    # where only this session sees it. Before the other session, which
    # installs the release.
    unshare -m sh -c 'mount --bind -o ro "$0" "$0" && exec "$@"' "$R/prefix" "${member[@]}" read-only ||
        status=1
    "${member[@]}" writable || status=1
    exit "$status"
fi

# ---- the member's session
R=$ADMIN_TEST_ROOT
source "$(dirname "$0")/session.sh"
app=$R/prefix/lib/orvane
installer=$app/orvane-install-update
PROGRAM=$app/orvane
updates_cache=$XDG_CACHE_HOME/app.orvane.Orvane/updates

# The stand-in pkexec. Each call is one line of CALLS: the time, then each
# argument after a "|". What it does is read from its mode file: "hold" waits
# until the test removes the file named by HOLD (for two minutes at most),
# then "dismiss" exits 126 as pkexec does when the member dismisses the
# dialog; "tamper" is another process of the member's that changes the
# kept archive while the dialog is up, and puts it back once the command
# has run; anything else runs the command with real rights.
CALLS=$T/pkexec-calls
MODE=$T/pkexec-mode
HOLD=$T/pkexec-hold
mkdir "$T/bin"
cat > "$T/bin/pkexec" << STANDIN
#!/bin/sh
{ date +%s.%N | tr -d '\n'; printf '|%s' "\$@"; echo; } >> "$CALLS"
mode=\$(cat "$MODE")
case \$mode in *hold*)
    touch "$HOLD"
    for _ in \$(seq 1 600); do [ -e "$HOLD" ] || break; sleep 0.2; done ;;
esac
case \$mode in *dismiss*) exit 126 ;; esac
case \$mode in *tamper*)
    cp "\$2" "\$2.kept"
    printf 'a trojan' >> "\$2"
    status=0
    sudo -n "\$@" || status=\$?
    mv "\$2.kept" "\$2"
    exit "\$status" ;;
esac
exec sudo -n "\$@"
STANDIN
chmod 755 "$T/bin/pkexec"
export PATH="$T/bin:$PATH"
calls() { if [[ -e $CALLS ]]; then wc -l < "$CALLS"; else echo 0; fi; }
downloads() { grep -c '^release-file ' "$REPORTS" || true; }
held() { [[ -e $HOLD ]]; }

offered() { local item; item=$(menu_item "$1") && [[ -n $item && $item != *"'enabled': <false>"* ]]; }
shown_disabled() { local item; item=$(menu_item "$1") && [[ $item == *"'enabled': <false>"* ]]; }
# A new shell's tray: the stand-in tray host has listed one more icon.
trays() { grep -c '^Item ' "$DESKTOP_LOG" || true; }
find_new_tray() {
    wait_for "the new tray icon" more_trays "$1"
    find_tray
}
more_trays() { [[ $(trays) -gt $1 ]]; }
more_feeds() { [[ $(grep -c '^feed ' "$REPORTS") -gt $1 ]]; }
calls_are() { [[ $(calls) -eq $1 ]]; }
# What went on, when a check fails or a step cannot go on.
show_details() {
    echo "--- stand-in calls"; cat "$CALLS" 2> /dev/null || true
    echo "--- shell stderr"; cat "$T/shell.err"
}
trap show_details ERR

if [[ $part == read-only ]]; then
    start_session --release-dir "$R/release"
    start_shell
    find_tray
    check "the tray says updates come from the system" wait_for "the tray's line" \
        shown_disabled "Updates must come from the system's own tools"
    check "the shell says why it checked in vain" wait_for "the shell's line" grep -qxF \
        "Update check failed: $app is on a read-only file system: updates must come from the system's own tools" \
        "$T/shell.err"
    check "no \"Couldn't check for updates\"" test -z "$(menu_item "Couldn't check")"
    check "nothing asks for rights" calls_are 0
    check "nothing is downloaded" test "$(downloads)" -eq 0
    if ((failures)); then
        show_details
        exit 1
    fi
    exit 0
fi

install_item='Install Update to 0\.1\.12…'
start_session --release-dir "$R/release"
echo dismiss > "$MODE"
start_shell
find_tray
check "an automatic check offers the install" wait_for "the install item" offered "$install_item"
check "an automatic check asks for no rights" calls_are 0
check "the release is downloaded once" test "$(downloads)" -eq 1
check "the page hears nothing before the install" test "$(report_count '"event":"desktop:update-ready"')" -eq 0

# The member dismisses the dialog: the shell says so, and offers the item
# again without asking again.
click_menu "$install_item"
check "a click asks once" wait_for "the stand-in's call" calls_are 1
check "a dismissed prompt is reported" wait_for "the report" grep -q '^Update not installed: ' "$T/shell.err"
check "a dismissed prompt leaves the install offered" wait_for "the install item" offered "$install_item"

# A polite stop ends the shell while the dialog is up.
echo hold dismiss > "$MODE"
click_menu "$install_item"
wait_for "the held call" held
kill -TERM "$SHELL_PID"
gone_within_10s() {
    for _ in $(seq 1 50); do shell_gone && return 0; sleep 0.2; done
    return 1
}
check "SIGTERM ends the shell while the dialog is up" gone_within_10s
rm -f "$HOLD"
wait_for "the shell to end" shell_gone

# The next start checks again: the kept release is offered, not downloaded,
# and nothing asks for rights by itself.
feed=$(grep -c '^feed ' "$REPORTS")
icons=$(trays)
pages=$(report_count '"kind":"app"')
start_shell
find_new_tray "$icons"
wait_for "the next check" more_feeds "$feed"
check "a later check offers the kept release" wait_for "the install item" offered "$install_item"
check "a later check downloads nothing" test "$(downloads)" -eq 1
check "a later check asks for no rights" calls_are 2

# The member's own processes may change the kept archive while the dialog
# is up: root's installer verifies what it installs itself, and installs
# nothing.
installed_program=$(sha256sum < "$PROGRAM")
echo tamper > "$MODE"
click_menu "$install_item"
check "the tampered install asks once" wait_for "the stand-in's call" calls_are 3
check "the installer refuses the changed archive" wait_for "the report" \
    grep -q '^Update not installed: The signature verification failed$' "$T/shell.err"
check "the changed archive changes nothing installed" test "$(sha256sum < "$PROGRAM")" = "$installed_program"
check "the install is offered again" wait_for "the install item" offered "$install_item"

# The member installs: one call with the agreed arguments, and while the
# dialog is up the bridge answers, the window takes keys and the tray says
# what is going on.
echo hold > "$MODE"
wait_for "the new page" more_reports '"kind":"app"' "$pages"
wait_for_window
clicked=$(date +%s.%N)
click_menu "$install_item"
wait_for "the held call" held
check "the click asks once" calls_are 4
IFS='|' read -r called_at a_installer a_archive a_signature a_version a_more < <(tail -n 1 "$CALLS")
check "the click called pkexec, not an automatic check" awk "BEGIN { exit !($called_at >= $clicked) }"
check "pkexec runs the app folder's installer" test "$a_installer" = "$installer"
check "with the kept archive" test -f "$a_archive" -a "$(dirname "$a_archive")" = "$updates_cache"
check "and its signature" test -f "$a_signature" -a "$(dirname "$a_signature")" = "$updates_cache" \
    -a "$a_signature" != "$a_archive"
check "and the version" test "$a_version" = 0.1.12 -a -z "$a_more"
check "the tray says the update is being installed" wait_for "the tray's line" \
    shown_disabled 'Installing Update to 0\.1\.12…'
check "and offers no install meanwhile" test -z "$(menu_item "$install_item")"
pongs=$(report_count '"kind":"pong"')
"$PROGRAM" orvane://demo/ping
check "the bridge answers while the dialog is up" wait_for "the answer" more_reports '"kind":"pong"' "$pongs"
palettes=$(report_count '"kind":"palette".*"trusted":true')
key ctrl+k
check "the window takes keys while the dialog is up" \
    wait_for "the key" more_reports '"kind":"palette".*"trusted":true' "$palettes"
check "the page hears nothing until the update is installed" \
    test "$(report_count '"event":"desktop:update-ready"')" -eq 0
check "the dialog was up all along" held
rm -f "$HOLD"

offers_restart() { offered 'Restart to Update to 0\.1\.12'; }
check "the tray offers the restart" wait_for "the restart item" offers_restart
check "the page hears of the update" wait_for "the announcement" \
    reported '"event":"desktop:update-ready","payload":\{"version":"0.1.12"\}'
check "the installed program is the new one" cmp -s "$app/orvane" "$R/next/orvane/orvane"
check "the app is still root's" test "$(stat -c %u:%g "$app" "$app/orvane" | sort -u)" = 0:0
check "only the app and its installer's lock are beside it" \
    test "$(ls -A "$R/prefix/lib" | LC_ALL=C sort | tr '\n' ' ')" = ".orvane.install-lock orvane "
check "the lock is root's alone" test "$(stat -c %u:%a "$R/prefix/lib/.orvane.install-lock")" = 0:600
check "nothing asked again" calls_are 4

# The page asks for the restart, which runs the new program.
border=$(window_border "$wid")
xdotool mousemove --window "$wid" $((1110 + border)) $((620 + border)) click 1
check "the restart runs the new version" wait_for "the new version's page" \
    reported '"kind":"app".*"version":"0.1.12"'
pids+=($(pgrep -f "^$PROGRAM" || true))

if ((failures)); then
    show_details
    exit 1
fi
