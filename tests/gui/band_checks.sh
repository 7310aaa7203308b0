# The band's controls held against the window buttons drawn over it, for a
# window test in any session, sourced after session.sh. The band reports
# where its controls are, in CSS pixels (tools/demo-server/pages/
# band-report.js); the session gives page_shot FILE, a screenshot of the web
# view (the page's 1280 x 800 CSS pixels) at SCALE device pixels per CSS
# pixel, and the test hover X Y, the pointer put over the page at CSS pixel
# X, Y. Screenshots are kept in the build folder as ${SHOTS}-NAME.png.
SHOTS=${SHOTS:-band}

# The desktop's button layout, as GTK reads it from the member's settings.
decoration_layout() {
    mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
    printf '[Settings]\ngtk-decoration-layout=%s\n' "$1" > "$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
}

# The last band report of a page ("app" or "site").
band_report() { grep -E "^report .*\"kind\":\"band\".*\"origin\":\"$1\"" "$REPORTS" | tail -n 1; }
band_detail() { band_report "$1" | grep -oE '"detail":\{.*\},"origin"'; }
band_value() { band_report "$1" | grep -oE "\"$2\":(\[[0-9-]+,[0-9-]+\]|\"[^\"]*\")" | cut -d: -f2-; }
span_start() { band_value "$1" "$2" | tr -d '[]' | cut -d, -f1; }
span_end() { band_value "$1" "$2" | tr -d '[]' | cut -d, -f2; }
band_room() { band_report "$1" | grep -oE "\"$2\":\"[0-9]+px\"" | grep -oE '[0-9]+'; }

# Columns of the band where something bright is drawn: the window buttons'
# glyphs over the dark band. Prints the first and last such column between
# FROM and TO (CSS pixels) in the screenshot SHOT, or nothing.
bright_columns() {
    local shot=$1 from=$2 to=$3
    convert "$shot" -crop "$((1280 * SCALE))x$((24 * SCALE))+0+$((8 * SCALE))" +repage \
        -colorspace gray -depth 8 txt:- |
        awk -F'[,:() ]+' -v from="$from" -v to="$to" -v scale="$SCALE" '
            NR > 1 { x = int($1 / scale); if ($4 > brightest[x]) brightest[x] = $4; count[$4]++ }
            END {
                # The band itself: the most common shade along it.
                for (v in count) if (count[v] > count[background]) background = v
                for (x = from; x < to; x++) if (brightest[x] > background + 40) { if (first == "") first = x; last = x }
                if (first != "") print first, last
            }'
}

# check_left PAGE NAME: buttons drawn inside the room the page was told, the
# page's first control at least 10 pixels after them, nothing drawn between.
check_left() {
    local page=$1 name=$2 left back buttons shot=$BUILD/$SHOTS-$2.png
    page_shot "$shot"
    left=$(band_room "$page" left)
    back=$(span_start "$page" back)
    buttons=$(bright_columns "$shot" 0 "$left")
    check "$name: the buttons are drawn at the left edge (${buttons:-none} within $left)" test -n "$buttons"
    check "$name: the band's first control starts 10 pixels after their room ($back >= $left + 10)" \
        test "$back" -ge $((left + 10))
    check "$name: nothing drawn between the buttons and the band's controls" \
        test -z "$(bright_columns "$shot" "$left" "$back")"
}

# check_right PAGE NAME: the same on the right, against the band's drag area.
check_right() {
    local page=$1 name=$2 right fill buttons first shot=$BUILD/$SHOTS-$2.png
    page_shot "$shot"
    right=$(band_room "$page" right)
    fill=$(span_end "$page" fill)
    buttons=$(bright_columns "$shot" $((1280 - right)) 1280)
    first=${buttons%% *}
    check "$name: the buttons are drawn at the right edge (${buttons:-none} within $right)" test -n "$buttons"
    check "$name: the band ends 10 pixels before their room ($fill <= 1280 - $right - 10)" \
        test "$fill" -le $((1280 - right - 10))
    check "$name: nothing drawn between the band's end and the buttons" \
        test -z "$(bright_columns "$shot" "$fill" "${first:-1280}")"
}

# device_region WxH+X+Y: a region given in CSS pixels, in device pixels.
device_region() {
    local w h x y
    IFS='x+' read -r w h x y <<< "$1"
    echo "$((w * SCALE))x$((h * SCALE))+$((x * SCALE))+$((y * SCALE))"
}

# looks_the_same SHOT REGION: the region (CSS pixels) of the screenshot
# $BUILD/$SHOTS-SHOT-2.png, taken at scale 2 and brought down to 1x, against
# that of $SHOTS-SHOT-1.png, taken at scale 1. The same layout differs by the
# two renderings of its text and icons, an RMSE of about 0.02; the same
# layout moved by 2 pixels, by 0.05 and more.
looks_the_same() {
    local one=$T/$1-1.png two=$T/$1-2.png difference
    convert "$BUILD/$SHOTS-$1-1.png" -crop "$2" +repage "$one"
    convert "$BUILD/$SHOTS-$1-2.png" -crop "$(SCALE=2 device_region "$2")" +repage -resize 50% "$two"
    difference=$(compare -metric RMSE "$one" "$two" null: 2>&1 | sed -n 's/.*(\(.*\))$/\1/p')
    echo "     $1 $2 at 2x against 1x: RMSE $difference"
    awk -v d="$difference" 'BEGIN { exit !(d != "" && d < 0.04) }'
}

# The shell's offline page, shown: its failure logged and the page's dark
# ground in a screenshot. page_pixel SHOT X Y: the colour at CSS pixel X, Y.
page_pixel() { convert "$1" -format "%[hex:p{$(($2 * SCALE)),$(($3 * SCALE))}]" info:; }
offline_page_shown() {
    grep -q "^Could not load https://localhost:8443/ " "$T/shell.err" || return 1
    page_shot "$T/offline.png"
    [[ $(page_pixel "$T/offline.png" 40 120) == 0D0D0D* ]]
}

# With the shell's window up at SCALE, and no server yet: the demo server
# started, the band shown over the app's page and its buttons checked on
# both sides; the shot kept and the band's report in band[SCALE].
check_app_band() {
    start_server "$BUILD/demo-tls/cert.pem" "$BUILD/demo-tls/key.pem"
    wait_for "the app page" reported '"kind":"load","detail":\{"api":true\},"origin":"app"'
    hover 640 500
    wait_for "the band" reported '"kind":"band","detail":\{"shell":"app".*"search":\[260,'
    sleep 1  # the page drawn with the band in place
    page_shot "$BUILD/$SHOTS-app-$SCALE.png"
    check_left app "left-$SCALE"
    check_right app "right-$SCALE"
    band[SCALE]=$(band_detail app)
}

# After a run at each scale that kept its band report in band[SCALE] and its
# shots: the page was told the same and looks the same at both.
check_scales_alike() {
    check "the page is told the same room for the buttons, and lays the band out the same, at both scales" \
        test "${band[2]}" = "${band[1]}"

    check "the band at scale 2 looks as at scale 1" looks_the_same app 1280x40+0+0
    check "the offline page at scale 2 looks as at scale 1" looks_the_same offline 1280x800+0+0
}
