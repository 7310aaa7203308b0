#!/usr/bin/env bash
# End-to-end under Wayland: the shell as a native client of a real
# compositor (sway, headless), against the demo server. Its app id, the
# tray once a tray host starts, the window buttons and the room they take in
# the band, the band's drag and double click, the keys typed through a
# virtual keyboard, a second launch with a link, the size kept across a
# restart with no position written, and the offline page. Screenshots are
# left in the build folder (wayland-test-*.png).
set -euo pipefail
BUILD=${1:?usage: wayland_test.sh DEMO_BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
# No tray host at first, as in GNOME's session: the tray has nowhere to show.
DESKTOP_SERVICES=none
source "$(dirname "$0")/wayland_session.sh"

# The buttons on the right, as most desktops have them. Under Wayland GTK
# takes the layout from the desktop's settings (GNOME's button-layout), kept
# here in GIO's own file rather than by a settings service.
export GSETTINGS_BACKEND=keyfile
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
printf '[org/gnome/desktop/wm/preferences]\nbutton-layout=%s\n' "':minimize,maximize,close'" \
    > "$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
state_file=$XDG_DATA_HOME/app.orvane.Orvane/window-state.json
app_page='"kind":"(load|restored)",.*"origin":"app"'

# The last band report of the app page, and one value of it.
band_report() { grep -E '^report .*"kind":"band".*"origin":"app"' "$REPORTS" | tail -n 1; }
band_room() { band_report | grep -oE "\"$1\":\"[0-9]+px\"" | grep -oE '[0-9]+'; }
fill_end() { band_report | grep -oE '"fill":\[[0-9]+,[0-9]+\]' | grep -oE '[0-9]+\]' | tr -d ']'; }
# Columns of the band's top 24 pixels from FROM to the window's right edge
# where something bright is drawn (the window buttons' glyphs over the dark
# band), as runs "FIRST-LAST", in the last screenshot.
bright_runs() {
    convert "$T/window.png" -crop "1280x24+0+8" +repage -colorspace gray -depth 8 txt:- |
        awk -F'[,:() ]+' -v from="$1" '
            NR > 1 { if ($4 > brightest[$1]) brightest[$1] = $4; count[$4]++ }
            END {
                for (v in count) if (count[v] > count[background]) background = v
                for (x = from; x <= 1280; x++) {
                    bright = x < 1280 && brightest[x] > background + 40
                    if (bright && start == "") start = x
                    if (!bright && start != "") { printf "%d-%d ", start, x - 1; start = "" }
                }
            }'
}
# Ctrl+Q; a shell it did not end is ended, so that the test goes on.
quit_shell() {
    key ctrl+q
    check "Ctrl+Q quits" wait_for "the shell to quit" shell_gone
    kill -TERM "$SHELL_PID" 2> /dev/null || true
    wait "$SHELL_PID" || true
}
moved_by() {
    local x y _
    read -r x y _ < <(window_rect)
    (((x - $1 - $3) ** 2 <= 4 && (y - $2 - $4) ** 2 <= 4))
}

start_session
start_shell
wait_for_app_window

# ---- start
check "a native Wayland window whose app id is the identifier" \
    test "$(main_window_json | jq -r '"\(.shell) \(.app_id)"')" = "xdg_shell app.orvane.Orvane"
check "the web view fills a 1280 x 800 window" \
    reported '"kind":"viewport","detail":\{"width":1280,"height":800\}'
check "the window is 1280 x 800 on screen" test "$(window_rect | cut -d' ' -f3-)" = "1280 800"

# ---- a tray host that starts after the shell gets the tray icon and its menu
"$BUILD/tests/test-desktop-services" > "$DESKTOP_LOG" 2>&1 &
pids+=($!)
find_tray
tray_lists_session() { [[ -n $(menu_id 'Review the launch plan') ]]; }
check "a tray host that starts later shows the tray" wait_for "the summary in the tray" \
    tray_lists_session

# ---- the window buttons, over the band, and the room they take in it
wait_for "the band" reported '"kind":"band","detail":\{"shell":"app".*"right":"[1-9][0-9]*px"'
pointer move 5 5  # off the window: every button in its plain state
right=$(band_room right)
fill=$(fill_end)
buttons_drawn() { screenshot "$T/window.png" && [[ -n $(bright_runs "$fill") ]]; }
wait_for "the window drawn" buttons_drawn
cp "$T/window.png" "$BUILD/wayland-test-start.png"
runs=$(bright_runs "$fill")
read -r -a glyphs <<< "$runs"
check "three buttons, minimise, maximise and close, after the band's end (drawn: $runs)" \
    test "${#glyphs[@]}" -eq 3
check "drawn in the room the page was told ($runs within $right px of the right edge)" \
    test "${glyphs[0]%-*}" -ge $((1280 - right))
check "the band ends 10 pixels before their room ($fill <= 1280 - $right - 10)" \
    test "$fill" -le $((1280 - right - 10))
check "the left side has no buttons" test "$(band_room left)" -eq 0

# ---- the band's drag moves the window
read -r x0 y0 _ < <(window_rect)
pointer move $(at 640 20) down sleep 0.3 move $(at 700 60) sleep 0.3 move $(at 760 100) \
    sleep 0.3 up
check "a drag on the band moves the window" wait_for "the move" moved_by "$x0" "$y0" 120 80

# ---- keys, typed through a virtual keyboard: the page's, then the window's
loads=$(report_count "$app_page")
key F5
check "F5 reloads" wait_for "the reload" more_reports "$app_page" "$loads"
fullscreen() { [[ $(main_window_json | jq -r '.fullscreen_mode') == 1 ]]; }
not_fullscreen() { ! fullscreen; }
key F11
check "F11 enters full screen" wait_for "full screen" fullscreen
screenshot "$T/window.png" && cp "$T/window.png" "$BUILD/wayland-test-fullscreen.png"
key F11
check "F11 leaves full screen" wait_for "the window" not_fullscreen

# ---- the close button and Ctrl+W hide the window; a second launch shows it,
# and one with a link hands the link to the page
read -r start end <<< "$(tr - ' ' <<< "${glyphs[2]}")"
click $(((start + end) / 2)) 20
check "the close button hides the window" wait_for "the window to hide" window_hidden
check "the shell is still running" kill -0 "$SHELL_PID"
"$BUILD/orvane"
check "a second launch shows the window" wait_for "the window" window_shown
"$BUILD/orvane" "orvane://open/session/5"
check "a link given to a second launch reaches the page" wait_for "the link" \
    reported '"event":"deep-link://new-url","payload":\["orvane://open/session/5"\]'
# The page's attachment opens in a plain window of its own, which takes the
# focus; a second launch asks the compositor to activate the main window.
focused_window() { swaymsg -t get_tree | jq -r '.. | objects | select(.focused? == true) | .name'; }
focused_on() { [[ $(focused_window) == "$1" ]]; }
click 1110 520
wait_for "the attachment" focused_on Attachment
"$BUILD/orvane"
check "a second launch brings the window forward" wait_for "the window's focus" focused_on Orvane
swaymsg '[title="^Attachment$"] kill' > /dev/null
key ctrl+w
check "Ctrl+W hides the window" wait_for "the window to hide" window_hidden
"$BUILD/orvane"
wait_for "the window" window_shown

# ---- the size is kept for the next start; no position is written, as the
# compositor gives none
swaymsg "[con_id=$(main_window)] resize set 1100 700" > /dev/null
wait_for "the resize" reported '"kind":"resize","detail":\{"width":1100,"height":700\}'
quit_shell
check "the window state has the size and no position ($(jq -c . "$state_file"))" \
    test "$(jq -c '.main | [.width, .height, .x, .y]' "$state_file")" = "[1100,700,-1,-1]"
viewports=$(report_count '"kind":"viewport"')
# Started with the protocol's messages logged: what the shell asks of the
# compositor.
WAYLAND_DEBUG=client start_shell
wait_for "the new page" more_reports '"kind":"viewport"' "$viewports"
wait_for_window
check "the next start has the saved size" test "$(window_rect | cut -d' ' -f3-)" = "1100 700"
check "and its page too" test "$(grep '"kind":"viewport"' "$REPORTS" | tail -n 1 |
    grep -c '"width":1100,"height":700')" -eq 1
screenshot "$T/window.png" && cp "$T/window.png" "$BUILD/wayland-test-restored.png"

# ---- a double click on the band's free area asks the compositor to
# maximise the window. sway has no maximised state: it answers with the
# window as it was, and the next double click asks again.
maximize_requests() { grep -c 'xdg_toplevel@[0-9]*\.set_maximized()' "$T/shell.err" || true; }
unmaximize_requests() { grep -c 'xdg_toplevel@[0-9]*\.unset_maximized()' "$T/shell.err" || true; }
maximize_requested() { [[ $(maximize_requests) -eq $1 ]]; }
double_click_band() { pointer move $(at 900 20) click sleep 0.08 click; }
double_click_band
check "a double click on the band asks to maximise the window, once" \
    wait_for "the request" maximize_requested 1
sleep 1  # the compositor's answer, and past the double-click time
check "sway leaves the window as it was" test "$(window_rect | cut -d' ' -f3-)" = "1100 700"
double_click_band
check "the next double click asks to maximise it again" \
    wait_for "the request" maximize_requested 2
check "and never to restore it" test "$(unmaximize_requests)" -eq 0
kill -TERM "$SHELL_PID"
wait "$SHELL_PID" || true
check "GTK reported no misuse" glib_complaints -w

# ---- the app's server is down: the offline page, under the band, which
# still moves the window; the app opens by itself once the server is up
end_processes "$SERVER_PID"
: > "$REPORTS"
: > "$T/shell.err"
start_shell
wait_for_window
offline_page_shown() {
    screenshot "$T/window.png"
    local background box
    background=$(convert "$T/window.png" -format '%[hex:p{40,120}]' info:)
    # The Retry button: the light box below the band.
    box=$(convert "$T/window.png" -crop +0+40 +repage -fill black -fuzz 0 +opaque '#EDEDED' \
        -format '%@' info: 2> /dev/null)
    [[ ${background:0:6} == 0D0D0D && $box =~ ^([0-9]+)x([0-9]+)\+ ]] &&
        ((BASH_REMATCH[1] >= 80 && BASH_REMATCH[1] <= 200 && BASH_REMATCH[2] >= 28 &&
            BASH_REMATCH[2] <= 36))
}
check "the offline page is shown" wait_for "the offline page" offline_page_shown
cp "$T/window.png" "$BUILD/wayland-test-offline.png"
read -r x0 y0 _ < <(window_rect)
pointer move $(at 640 20) down sleep 0.3 move $(at 600 50) sleep 0.3 move $(at 560 80) sleep 0.3 up
check "the band on the offline page moves the window" wait_for "the move" moved_by "$x0" "$y0" -80 60
"$BUILD/tools/demo-server/orvane-demo-server" --cert "$DEMO_TLS/cert.pem" \
    --key "$DEMO_TLS/key.pem" >> "$REPORTS" 2>&1 &
pids+=($!)
check "the app opens once its server is up" wait_for "the app page" \
    reported '"kind":"load","detail":\{"api":true\},"origin":"app"'
quit_shell
check "GTK reported no misuse" glib_complaints -w

if ((failures)); then
    echo "--- sway" >&2
    tail -n 20 "$SWAY_DIR/sway.log" >&2
fi
end_window_checks "wayland test"
