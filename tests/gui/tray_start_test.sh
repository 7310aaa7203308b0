#!/usr/bin/env bash
# End-to-end: the tray icon reaches the tray host at every start, however the
# start is timed. First with the tray indicator's own bus connection arriving
# only after it has heard that a tray host runs (bus_delays forces that
# order), then started again and again while every core is kept busy. Each
# time the stand-in tray host must list the icon and reach its menu.
# Runs itself under Xvfb and a private D-Bus session.
set -euo pipefail
BUILD=${1:?usage: tray_start_test.sh DEMO_BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
source "$(dirname "$0")/session.sh"
start_session

items() { grep -c '^Item ' "$DESKTOP_LOG" || true; }
more_items() { [[ $(items) -gt $1 ]]; }
menu_answers() { [[ -n $(menu_id 'Open Orvane') ]]; }
# within SECONDS COMMAND...: retries the command for up to SECONDS.
within() {
    local tries=$(($1 * 5))
    shift
    for _ in $(seq 1 "$tries"); do
        if "$@" 2> /dev/null; then return 0; fi
        sleep 0.2
    done
    return 1
}

# tray_start WHAT: starts the shell (with the caller's environment), checks
# that its icon reaches the tray host and that the host reaches the icon's
# menu, then stops the shell.
tray_start() {
    local what=$1 before
    before=$(items)
    start_shell
    if within 20 more_items "$before"; then
        find_tray
        check "$what: the tray host lists the icon and reaches its menu" within 10 menu_answers
    else
        check "$what: the icon reaches the tray host" false
    fi
    end_processes "$SHELL_PID"
}

ORVANE_LATE_INDICATOR_BUS_MS=500 LD_PRELOAD=$BUS_DELAYS \
    ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 tray_start "the indicator's connection late"
check "the indicator heard of the tray host before it had its connection" \
    grep -q "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed" "$T/shell.err"

# Every core busy, as with builds running beside the shell. The loops end
# with the starts, and by themselves after two minutes should this test be
# cut short.
busy=()
for _ in $(seq 1 "$(nproc)"); do
    (SECONDS=0; until ((SECONDS > 120)); do :; done) &
    busy+=($!)
done
pids+=("${busy[@]}")
for start in 1 2 3 4 5 6 7 8; do
    tray_start "start $start with every core busy"
done
end_processes "${busy[@]}"

end_window_checks "tray start test"
