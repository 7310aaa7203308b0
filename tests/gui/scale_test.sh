#!/usr/bin/env bash
# End-to-end: the shell on a screen at twice the usual scale (GDK_SCALE=2),
# held against the same shell at the usual scale. The room the window buttons
# take is told to the page in CSS pixels, so the band and its controls are
# laid out as at scale 1 and stay 10 pixels clear of the buttons; the offline
# page and the band look the same once the 2x screenshot is brought down to
# 1x; the window and tray icons have images for twice their usual size, and
# the tray icon stands out on a black panel and on a white one.
# Screenshots are kept in the build folder. Runs itself under Xvfb and a
# private D-Bus session.
set -euo pipefail
BUILD=${1:?usage: scale_test.sh DEMO_BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
# Room for a window of 1280 x 800 CSS pixels at scale 2.
export SCREEN=3000x2000
source "$(dirname "$0")/session.sh"
SHOTS=scale-test
source "$(dirname "$0")/band_checks.sh"

# Buttons on both sides of the band.
decoration_layout "close:minimize,maximize"
start_desktop

# The pointer over the page at CSS pixel X, Y.
hover() { xdotool mousemove --window "$wid" $(($1 * SCALE)) $(($2 * SCALE)); }
# The largest icon the window offers the window manager.
largest_icon() {
    xprop -len 16000000 -id "$wid" _NET_WM_ICON | sed -n 's/.*Icon (\([0-9]*\) x [0-9]*).*/\1/p' |
        sort -n | tail -n 1
}
# The tray icon's image as the tray host reads it: the item's icon name in
# its icon folder.
tray_icon_file() {
    find_tray
    local properties folder name
    properties=$(gdbus call --session --dest "$tray_bus" --object-path "$tray_path" \
        --method org.freedesktop.DBus.Properties.GetAll org.kde.StatusNotifierItem)
    folder=$(sed -n "s/.*'IconThemePath': <'\([^']*\)'>.*/\1/p" <<< "$properties")
    name=$(sed -n "s/.*'IconName': <'\([^']*\)'>.*/\1/p" <<< "$properties")
    echo "$folder/$name.png"
}
# stands_out_on COLOUR: the tray icon laid over a panel of that colour spans
# nearly all of the greys between black and white.
stands_out_on() {
    local spread
    spread=$(convert "$(tray_icon_file)" -background "$1" -flatten -colorspace Gray \
        -format '%[fx:maxima-minima]' info:)
    awk -v spread="$spread" 'BEGIN { exit !(spread > 0.9) }'
}

# The shell at each scale: first its offline page, with no server to reach,
# then the app's page once the server is up.
for SCALE in 1 2; do
    export GDK_SCALE=$SCALE
    rm -f "$XDG_DATA_HOME/app.orvane.Orvane/window-state.json"
    : > "$T/shell.err"
    start_shell
    wait_for_window
    border=$(window_border "$wid")
    check "at scale $SCALE the window holds a page of 1280 x 800 CSS pixels" \
        test "$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: //p')" = \
        "$((1280 * SCALE + 2 * border))x$((800 * SCALE + 2 * border))"
    wait_for "the offline page" offline_page_shown
    sleep 1  # its text drawn
    page_shot "$BUILD/$SHOTS-offline-$SCALE.png"

    check_app_band

    if ((SCALE == 2)); then
        check "at scale 2 the window offers its icon at 256 pixels" test "$(largest_icon)" -ge 256
        check "the tray icon's image is large enough for a 32-pixel tray at scale 2" \
            test "$(identify -format '%w' "$(tray_icon_file)")" -ge 64
        check "the tray icon stands out on a black panel" stands_out_on black
        check "the tray icon stands out on a white panel" stands_out_on white
    fi
    key ctrl+q
    wait_for "the shell to quit" shell_gone
    stop_server
done

check_scales_alike

end_window_checks "scale test"
