#!/usr/bin/env bash
# End-to-end: the real shell in a real window on WebKitGTK, against the demo
# server. Runs itself under Xvfb and a private D-Bus session.
set -euo pipefail
BUILD=${1:?usage: gui_test.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
source "$(dirname "$0")/session.sh"
start_session

start_shell
wait_for_app_window

# The window: title, size, the page with its band.
check "the web view fills a 1280 x 800 window" \
    reported '"kind":"viewport","detail":\{"width":1280,"height":800\}'
click() { xdotool mousemove --window "$wid" $(($1 + border)) $(($2 + border)) click 1; }
wait_for "the app's name over the bridge" reported '"kind":"app".*"name":"Orvane".*"version":"0.1.11"'
# The bridge both ways: the page emits, the shell hands it to the listeners.
check "page emit reaches page listeners through the shell" \
    wait_for "the echo" reported '"kind":"event".*"event":"demo:echo"'

# A cross-origin frame gets no API and cannot reach the app's document.
wait_for "the frame" reported '/frame","kind":"load"'
check "frame has no page API" reported '/frame","kind":"load","detail":\{"api":false\}'
# The frame reports its load and its try in two requests, which may arrive
# in either order.
check "frame cannot reach the app document" wait_for "the frame's try" \
    reported '/frame","kind":"reach-parent","detail":"SecurityError"'
check "the frame's forged request never arrived" test "$(report_count '"event":"demo:echo"')" -eq 1

# A deep link given to a second launch reaches the page; the window stays put.
"$BUILD/orvane" "orvane://open/session/5"
check "deep link reaches the page" wait_for "the deep link" \
    reported '"event":"deep-link://new-url","payload":\["orvane://open/session/5"\]'

# Close hides; a second launch shows the same page again.
loads_before=$(report_count '"kind":"load",.*"origin":"app"')
wmctrl -c Orvane
check "close hides the window" wait_for "the window to hide" window_hidden
check "the shell is still running" kill -0 "$SHELL_PID"
"$BUILD/orvane"
check "a second launch shows the window" wait_for "the window to come back" window_shown
check "same page, not reloaded" test "$(report_count '"kind":"load",.*"origin":"app"')" -eq "$loads_before"
wid=$(main_window)

# The band is drawn: its strip over the top of the page is the sidebar colour.
# (The view paints a moment after the window is shown again.)
band_drawn() {
    import -window "$wid" "$T/window.png"
    pixel=$(convert "$T/window.png" -format "%[hex:p{$((640 + border)),$((20 + border))}]" info:)
    [[ ${pixel:0:6} == 161616 ]]
}
check "band drawn at the top of the page" wait_for "the band" band_drawn
cp "$T/window.png" "$BUILD/gui-test-window.png"

# Some ten seconds after the page's last message the engine frees the script
# context it reads them in. The shell lives on: a sanitized build once ended
# there, its copy of a standard library function run on the engine's objects.
sleep 15
check "the shell lives on once the page is quiet" kill -0 "$SHELL_PID"

# The tray mirrors the page's summary; a row brings the window forward and
# asks the page to go there.
find_tray
tray_lists_session() { [[ -n $(menu_id 'Review the launch plan') ]]; }
check "the tray lists the page's sessions" wait_for "the summary in the tray" tray_lists_session
wmctrl -c Orvane
wait_for "the window to hide" window_hidden
click_menu 'Review the launch plan'
check "a tray row shows the window" wait_for "the window" window_shown
check "a tray row sends the page to the session" wait_for "the navigation" \
    reported '"event":"tray:navigate","payload":"/sessions/1"'
wid=$(main_window)

# A new-window link to another site goes to the default browser only.
click 1110 120
check "new-window link reaches the default browser" \
    wait_for "the browser" grep -qx 'https://127.0.0.1:8444/' "$OPENED"
sleep 1
check "nothing opened inside the shell" test "$(report_count '"page":"https://127.0.0.1:8444/"')" -eq 0

# A link to a local file does nothing.
click 1110 220
sleep 1
check "file link leaves the page in place" test "$(report_count '"kind":"load",.*"origin":"app"')" -eq "$loads_before"

# The first page signed the member in with a lasting cookie and one for this
# visit only, and counted a visit in local storage; the next page sends both.
check "a new member starts signed out" reported '"kind":"storage","detail":\{"cookies":"","visits":null\}'
click 1110 420
check "the next page is signed in" wait_for "the signed-in page" \
    reported '"kind":"storage","detail":\{"cookies":"member=demo-member; visit=this-run","visits":"1"\}'

# Back to a page kept in the back/forward cache: its bridge still answers
# and its listeners hear events again.
click 1110 470
check "a page back from the cache reaches the shell" wait_for "the restored page" \
    reported '"kind":"restored","detail":\{"name":"Orvane"\}'
check "a page back from the cache hears events again" wait_for "the echo" \
    reported '"event":"demo:echo","payload":\{"from":"restored"\}'

# A request nested 20,000 deep is refused, and the shell goes on. The page
# sends it when a deep link asks.
"$BUILD/orvane" "orvane://demo/deep-request"
check "a deeply nested request is refused" wait_for "the refusal" \
    reported '"kind":"deep","detail":"the request nests more than 64 levels deep"'
check "the shell survives it" kill -0 "$SHELL_PID"

# Only the user running the tests may send reports.
if ((EUID == 0)); then
    runuser -u nobody -- curl -sk -o /dev/null -d '{"kind":"forged"}' https://localhost:8443/report || true
    check "another user's report is refused" test "$(report_count '"kind":"forged"')" -eq 0
fi

# An attachment the page makes opens in a plain window of its own: no page
# API, no band, no way back to the page that opened it.
click 1110 520
check "an attachment has no shell scripts and no opener" wait_for "the attachment" \
    reported '"kind":"attachment","detail":\{"api":false,"band":false,"opener":false\}'
wmctrl -c Attachment

# An upload's preview, served from the app's address but sandboxed by its
# server, gets none of the app's grants; then it goes back to the app.
app_page='"kind":"(load|restored)",.*"origin":"app"'
pages=$(report_count "$app_page")
click 1110 570
refused='\{"error":"requests are not allowed: the document has an opaque origin"\}'
check "a sandboxed page of the app gets no grant" wait_for "the preview" \
    reported "\"kind\":\"sandboxed\",\"detail\":\{\"name\":$refused,\"deepLink\":$refused,\"emit\":$refused\}"
wait_for "the app page again" more_reports "$app_page" "$pages"

# Downloads land in the Downloads folder, made for the member when missing
# (never the working directory), and are shown in the file manager; one that
# breaks off is reported, not shown, and leaves nothing behind.
click 1110 270
check "download revealed in the file manager" wait_for "the reveal" \
    grep -qx "ShowItems file://$DOWNLOADS/report.pdf" "$DESKTOP_LOG"
check "downloaded file is complete" grep -q '%%EOF' "$DOWNLOADS/report.pdf"
check "a download has the member's usual modes" test "$(stat -c %a "$DOWNLOADS/report.pdf")" = 644
check "the missing Downloads folder was made with the member's modes" test "$(stat -c %a "$DOWNLOADS")" = 755
check "nothing was written in the working directory" test ! -e report.pdf
click 1110 320
check "a broken download is reported" wait_for "the notification" \
    grep -qx 'Notify Download failed|data.csv' "$DESKTOP_LOG"
check "a broken download is not revealed" test -z "$(grep 'data.csv' "$DESKTOP_LOG" | grep ShowItems || true)"
check "only the finished download is in the Downloads folder" test "$(ls -A "$DOWNLOADS")" = report.pdf

# The page's notifications become desktop notifications.
click 1110 370
check "a page notification reaches the desktop" wait_for "the notification" \
    grep -qx 'Notify Orvane|A notification from the page' "$DESKTOP_LOG"

# The same link without a new-window target navigates the window; there the
# page may drag and zoom, nothing more.
click 1110 170
wait_for "the other site" reported '"page":"https://127.0.0.1:8444/","kind":"load","detail":\{"api":true\}'
check "another site cannot emit" wait_for "the refusal" \
    reported '"kind":"emit","detail":"\\"event:emit\\" is not allowed for window \\"main\\" on https://127.0.0.1:8444/"'
check "another site cannot query the window" wait_for "the refusal" \
    reported '"kind":"query","detail":".*not allowed'
check "another site may zoom" wait_for "the zoom" reported '"kind":"zoom","detail":"allowed"'

# Quit with the window resized and hidden: the next start brings back the
# size but shows the window all the same.
# (The other site's page zoomed in and out before: its resize reports are
# 1280 wide or wider; this one is narrower.)
xdotool windowsize "$wid" 1100 700
narrower='"kind":"resize","detail":\{"width":1[01][0-9][0-9],'
wait_for "the resize" reported "$narrower"
resized=$(grep -E "$narrower" "$REPORTS" | tail -n 1 | grep -oE '"width":[0-9]+,"height":[0-9]+')
wmctrl -c Orvane
wait_for "the window to hide" window_hidden
kill -TERM "$SHELL_PID"
wait "$SHELL_PID" || true
check "window state saved at exit" test -s "$XDG_DATA_HOME/app.orvane.Orvane/window-state.json"
viewports=$(report_count '"kind":"viewport"')
start_shell
check "the next start is visible" wait_for "the window" window_shown
wait_for "the new page" more_reports '"kind":"viewport"' "$viewports"
check "the next start has the saved size ($resized)" \
    test "$(grep '"kind":"viewport"' "$REPORTS" | tail -n 1 | grep -c "$resized")" -eq 1

# Quit with Ctrl+Q and start again: the member is still signed in and the
# page's storage is there; the cookie for one visit is gone.
quit_shell() {
    key ctrl+q
    wait_for "the shell to quit" shell_gone
    wait "$SHELL_PID"
}
wait_for "the page's storage" reported '"kind":"storage","detail":\{"cookies":"member=demo-member",'
visits=$(grep -E '^report .*"kind":"storage"' "$REPORTS" | tail -n 1 | grep -oE '"visits":"[0-9]+"' |
    grep -oE '[0-9]+')
check "Ctrl+Q quits" quit_shell
start_shell
check "signed in after a restart, with local storage kept" wait_for "the app page" \
    reported "\"kind\":\"storage\",\"detail\":\\{\"cookies\":\"member=demo-member\",\"visits\":\"$((visits + 1))\"\\}"
check "the member's data is theirs alone" test -z "$(find "$XDG_DATA_HOME/app.orvane.Orvane" \
    "$XDG_CACHE_HOME/app.orvane.Orvane" "$XDG_RUNTIME_DIR/app.orvane.Orvane" \
    ! -type l -perm /077 -print)"
quit_shell

# A data folder that is a link and a cache folder of another user are not
# used: the shell says so, runs without keeping website data and writes
# nothing through them.
export XDG_DATA_HOME="$T/data-refused" XDG_CACHE_HOME="$T/cache-refused"
mkdir -p "$T/planted" "$XDG_DATA_HOME" "$XDG_CACHE_HOME/app.orvane.Orvane"
ln -s "$T/planted" "$XDG_DATA_HOME/app.orvane.Orvane"
if ((EUID == 0)); then chown nobody "$XDG_CACHE_HOME/app.orvane.Orvane"; fi
loads=$(report_count '"kind":"storage"')
start_shell
wait_for "the app page" more_reports '"kind":"storage"' "$loads"
check "a linked data folder is refused" grep -qx "Could not use the data folder, so sign-in, website data and the window state are kept only until quit: $XDG_DATA_HOME/app.orvane.Orvane is a link, not a folder" "$T/shell.err"
if ((EUID == 0)); then
    check "another user's cache folder is refused" grep -q "^Could not use the cache folder.*: $XDG_CACHE_HOME/app.orvane.Orvane belongs to another user" "$T/shell.err"
fi
quit_shell
check "nothing was written through the link" test -z "$(ls -A "$T/planted")"
check "nothing was written into another user's folder" test -z "$(ls -A "$XDG_CACHE_HOME/app.orvane.Orvane")"
end_window_checks "window test under X11"
