#!/usr/bin/env bash
# End-to-end under Wayland: the shell on an output at twice the usual scale,
# held against the same shell at the usual scale, in one compositor whose
# output's scale changes between the two starts. The room the window buttons
# take is told to the page in CSS pixels, so the band and its controls are
# laid out as at scale 1 and stay 10 pixels clear of the buttons on both
# sides; the offline page and the band look the same once the 2x screenshot
# is brought down to 1x. Screenshots are kept in the build folder.
set -euo pipefail
BUILD=${1:?usage: wayland_scale_test.sh DEMO_BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
source "$(dirname "$0")/wayland_session.sh"
SHOTS=wayland-scale-test
source "$(dirname "$0")/band_checks.sh"

# Buttons on both sides of the band. Under Wayland GTK takes the layout from
# the desktop's settings, kept here in GIO's own file.
export GSETTINGS_BACKEND=keyfile
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
printf '[org/gnome/desktop/wm/preferences]\nbutton-layout=%s\n' "'close:minimize,maximize'" \
    > "$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
start_desktop

# The web view fills the window: its screenshot, in the output's pixels, is
# the page's.
page_shot() { screenshot "$1"; }
# The pointer over the page at CSS pixel X, Y of the layout.
hover() { pointer move $(at "$1" "$2"); }
output_scaled() { [[ $(swaymsg -t get_outputs | jq -r '.[0].scale') == "$1" ]]; }

# The shell at each scale: first its offline page, with no server to reach,
# then the app's page once the server is up.
for SCALE in 1 2; do
    swaymsg output HEADLESS-1 resolution $((1600 * SCALE))x$((1000 * SCALE)) scale "$SCALE" > /dev/null
    wait_for "the output at scale $SCALE" output_scaled "$SCALE"
    rm -f "$XDG_DATA_HOME/app.orvane.Orvane/window-state.json"
    : > "$T/shell.err"
    start_shell
    wait_for_window
    check "at scale $SCALE the window is 1280 x 800 in the layout" \
        test "$(window_rect | cut -d' ' -f3-)" = "1280 800"
    wait_for "the offline page" offline_page_shown
    sleep 1  # its text drawn
    page_shot "$BUILD/$SHOTS-offline-$SCALE.png"
    check "at scale $SCALE the screenshot has $SCALE pixels to a CSS pixel" \
        test "$(identify -format '%wx%h' "$BUILD/$SHOTS-offline-$SCALE.png")" = \
        "$((1280 * SCALE))x$((800 * SCALE))"

    check_app_band

    key ctrl+q
    wait_for "the shell to quit" shell_gone
    stop_server
done

check_scales_alike

end_window_checks "wayland scale test"
