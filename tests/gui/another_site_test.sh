#!/usr/bin/env bash
# End-to-end: pages that flood the shell's bridge, and another site's mail
# link. While the app's own page, and then another site's page as it loads,
# hand the shell requests of 1 MiB as fast as they can, the tray and the app
# page keep answering within seconds. Another site's mail link reaches the
# mail program with its address, subject, body, cc and bcc only.
# Runs itself under Xvfb and a private D-Bus session.
set -euo pipefail
BUILD=${1:?usage: another_site_test.sh DEMO_BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
source "$(dirname "$0")/session.sh"
start_session
start_shell
wait_for_app_window
find_tray
tray_lists_session() { [[ -n $(menu_id 'Review the launch plan') ]]; }
wait_for "the summary in the tray" tray_lists_session

# The tray host lists the menu five times, a second apart; each listing is
# answered within 5 s.
tray_keeps_answering() {
    for _ in 1 2 3 4 5; do
        gdbus call --session --timeout 5 --dest "$tray_bus" --object-path "$tray_menu" \
            --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []' > /dev/null || return 1
        sleep 1
    done
}
# A deep link asks the app page for a call to the shell, answered within 10 s.
app_page_answers() {
    local pongs deadline
    pongs=$(report_count '"kind":"pong"')
    deadline=$((SECONDS + 10))
    timeout 10 "$BUILD/orvane" "orvane://demo/ping" || return 1
    while ((SECONDS < deadline)); do
        [[ $(report_count '"kind":"pong"') -gt $pongs ]] && return 0
        sleep 0.2
    done
    return 1
}
click() { xdotool mousemove --window "$wid" $(($1 + border)) $(($2 + border)) click 1; }

# The app's own page: 100 requests of 1 MiB at once. The shell takes them
# a few at a time, and answers them all.
timeout 10 "$BUILD/orvane" "orvane://demo/flood"
wait_for "the app page's flood" reported '"kind":"flood","detail":\{"sent":100\},"origin":"app"'
check "the tray answers while the app page floods the bridge" tray_keeps_answering
check "the shell answers every request of the flood" wait_for "the answers" \
    reported '"kind":"flood-answered","detail":\{"answered":100,"refused":0,'

# Another site's page floods the bridge as it loads: the shell reads none
# of it, and the page hears so at once. Back on the app page, the shell
# answers at once.
site_flood='"kind":"flood","detail":\{"sent":1300,"answered":1300,"error":"the request is larger than 4096 bytes"\},"origin":"site"'
click 1110 720
check "another site's flood is refused as it is sent" wait_for "the other site's flood" \
    reported "$site_flood"
check "the tray answers after another site's flood" tray_keeps_answering
key alt+Left
wait_for "the app page again" reported '"kind":"restored",.*"origin":"app"'
check "the app page answers after another site's flood" app_page_answers

# The same page's mail link: the address and the fields a mail is written
# with, as the page wrote them; no attachment, no other field.
floods=$(report_count '"kind":"flood",.*"origin":"site"')
click 1110 720
wait_for "the other site's page again" more_reports '"kind":"flood",.*"origin":"site"' "$floods"
click 1110 120
check "another site's mail link reaches the mail program without its attachments" \
    wait_for "the mail program" grep -qx \
    'mailto:help@example.com?subject=Hi%20there&body=Line%0Aone&cc=copy@example.com&bcc=blind@example.com' \
    "$OPENED"

if ((failures)); then
    echo "--- opened"; cat "$OPENED" 2> /dev/null || true
fi
end_window_checks "another-site test"
