#!/usr/bin/env bash
# End-to-end: the window buttons where the desktop puts them, the band's
# controls clear of them on app pages and other sites, and the Linux keys,
# pressed in the real window. Screenshots are left in the build folder.
set -euo pipefail
BUILD=${1:?usage: window_test.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
source "$(dirname "$0")/session.sh"
SHOTS=window-test
source "$(dirname "$0")/band_checks.sh"

# Resting the pointer on the page keeps every button in its plain state.
rest_pointer() { xdotool mousemove --window "$wid" 640 500; }

decoration_layout "close,minimize,maximize:"
start_session
start_shell
wait_for_app_window
rest_pointer

# Buttons on the left: the sidebar open, then collapsed with the app's own
# Ctrl+B, where the band's back button comes closest to them.
wait_for "the band" reported '"kind":"band","detail":\{"shell":"app".*"search":\[260,'
check_left app sidebar-open
reports=$(report_count '"kind":"band"')
key ctrl+b
wait_for "the collapsed sidebar" more_reports '"kind":"band"' "$reports"
wait_for "the band" reported '"kind":"band","detail":\{"shell":"app".*"search":\[[0-9]{2,3},'
check "the right side has no buttons and keeps the band's own margin" \
    test "$(band_room app right)" -eq 0 -a "$(span_end app fill)" -eq $((1280 - 14))
check_left app sidebar-collapsed

# Ctrl+K and the search chip reach the app as its palette key.
key ctrl+k
check "Ctrl+K reaches the app" wait_for "the palette" \
    reported '"kind":"palette","detail":\{"ctrl":true,"meta":false,"trusted":true\}'
read -r chip_start chip_end < <(band_value app search | tr -d '[]' | tr , ' ')
xdotool mousemove --window "$wid" $(((chip_start + chip_end) / 2 + border)) $((20 + border)) click 1
check "the search chip sends Ctrl+K" wait_for "the chip's palette" \
    reported '"kind":"palette","detail":\{"ctrl":true,"meta":false,"trusted":false\}'
rest_pointer

# Reload with Ctrl+R and F5.
for reload in ctrl+r F5; do
    loads=$(report_count '"kind":"load",.*"origin":"app"')
    key "$reload"
    check "$reload reloads" wait_for "the reload" more_reports '"kind":"load",.*"origin":"app"' "$loads"
done

# Another site: the band is dark and keeps back and forward clear of the buttons.
xdotool mousemove --window "$wid" $((1110 + border)) $((170 + border)) click 1
wait_for "the other site" reported '"page":"https://127.0.0.1:8444/","kind":"load"'
# The site zooms the window in and out once; the screenshot wants it at its
# usual size, where the page is 1280 pixels wide.
wait_for "the site's zoom" reported '"kind":"zoom"'
wmctrl -i -r "$wid" -b remove,maximized_vert,maximized_horz
rest_pointer
wait_for "the other site's band" reported '"kind":"band","detail":\{"shell":"away".*"fill":\[[0-9]+,1266\]'
check_left site other-site

# Back and forward with Alt+arrows and Ctrl+brackets.
for keys in "alt+Left alt+Right" "ctrl+bracketleft ctrl+bracketright"; do
    read -r back forward <<< "$keys"
    app_pages=$(report_count '"kind":"(load|cached)",.*"origin":"app"')
    key "$back"
    check "$back goes back" wait_for "the app page" \
        more_reports '"kind":"(load|cached)",.*"origin":"app"' "$app_pages"
    sites=$(report_count '"page":"https://127.0.0.1:8444/","kind":"(load|restored)"')
    key "$forward"
    check "$forward goes forward" wait_for "the other site" \
        more_reports '"page":"https://127.0.0.1:8444/","kind":"(load|restored)"' "$sites"
done

# F11 toggles full screen; Ctrl+W closes the window as its close button does.
fullscreen() { xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN; }
not_fullscreen() { ! fullscreen; }
key F11
check "F11 enters full screen" wait_for "full screen" fullscreen
key F11
check "F11 leaves full screen" wait_for "the window" not_fullscreen
key ctrl+w
check "Ctrl+W hides the window" wait_for "the window to hide" window_hidden
check "the shell is still running" kill -0 "$SHELL_PID"
"$BUILD/orvane"
wait_for "the window" window_shown
key ctrl+q
check "Ctrl+Q quits" wait_for "the shell to quit" shell_gone
wait "$SHELL_PID"

# Buttons on the right, as most Linux desktops have them.
# A fresh window of the usual size (the other site zoomed the last one).
rm -f "$XDG_DATA_HOME/app.orvane.Orvane/window-state.json"
decoration_layout ":minimize,maximize,close"
bands=$(report_count '"kind":"band".*"origin":"app"')
start_shell
wait_for_window
rest_pointer
wait_for "the band" more_reports '"kind":"band".*"origin":"app"' "$bands"
check "the left side has no buttons" test "$(band_room app left)" -eq 0
check_right app buttons-right

# A double click on the band's free area zooms the window and back.
maximized() { xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ; }
not_maximized() { ! maximized; }
double_click_band() { xdotool mousemove --window "$wid" $((900 + border)) $((20 + border)) click --repeat 2 --delay 80 1; }
double_click_band
check "a double click on the band zooms the window" wait_for "the zoom" maximized
border=0
sleep 1  # past the double-click time, so that the next click starts afresh
double_click_band
check "a second double click zooms it back" wait_for "the window" not_maximized
# A zoom the window manager never answers is not taken as done: with none
# running, a double click goes unanswered, and the next one, once a window
# manager runs again, asks for the zoom anew rather than to undo it.
sleep 1
border=$(window_border "$wid")
stop_window_manager
double_click_band
sleep 1
start_window_manager
wait_for "the window manager" window_manager_running
wait_for_window
double_click_band
check "after a zoom nobody answered, a double click zooms the window" wait_for "the zoom" maximized
key ctrl+q
wait_for "the shell to quit" shell_gone

end_window_checks "window placement test"
