#!/usr/bin/env bash
# Draws the application icons (a light ring on a dark rounded square) and the
# tray icon (a black ring on a transparent canvas) with ImageMagick.
# The outputs are committed; run this only when the artwork changes.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The artwork is drawn once at 1024 px and scaled down, so every size gets the
# same anti-aliased edges.
convert -size 1024x1024 xc:none \
    -fill '#141414' -draw 'roundrectangle 64,64 959,959 200,200' \
    -fill none -stroke '#f2f2f2' -strokewidth 104 -draw 'circle 512,512 512,252' \
    "$work/master.png"

app_icon() { convert "$work/master.png" -resize "$1x$1" -define png:color-type=6 "PNG32:$2"; }
app_icon 32 icons/32x32.png
app_icon 128 icons/128x128.png
app_icon 256 icons/128x128@2x.png
for s in 16 32 48 64 128 256; do app_icon "$s" "$work/ico-$s.png"; done
convert "$work"/ico-{16,32,48,64,128,256}.png icons/icon.ico

# An .icns file is the magic "icns", the total length, then one record per
# image: a four-letter type, the record length (header included), PNG bytes.
app_icon 512 "$work/ic09.png"
app_icon 1024 "$work/ic10.png"
be32() { printf '%08x' "$1" | xxd -r -p; }
{
    for t in ic07:icons/128x128.png ic08:icons/128x128@2x.png ic09:"$work/ic09.png" ic10:"$work/ic10.png"; do
        type=${t%%:*} file=${t#*:}
        printf '%s' "$type"; be32 $(( $(stat -c %s "$file") + 8 )); cat "$file"
    done
} > "$work/records"
{ printf 'icns'; be32 $(( $(stat -c %s "$work/records") + 8 )); cat "$work/records"; } > icons/icon.icns

# The tray icon: a template image, so only its alpha matters; the system
# paints it in the menu bar's own colour. At 1024 px the ring's outer
# diameter is 832 and its stroke 128, which scale to about 104 and 16.
# -strip leaves out time stamps, so that a rerun writes the same bytes.
convert -size 1024x1024 xc:none \
    -fill none -stroke black -strokewidth 128 -draw 'circle 512,512 512,160' \
    -resize 128x128 -strip -define png:color-type=6 PNG32:src/tray/icon.png
