#!/usr/bin/env bash
# Every icon the bundle lists opens as what its name says it is.
set -euo pipefail
cd "$1"
check() {
    local file=$1 expect=$2
    local kind
    kind=$(file -b "$file")
    [[ $kind == *"$expect"* ]] || { echo "$file: file(1) says '$kind', expected '$expect'"; exit 1; }
}
check icons/32x32.png "PNG image data, 32 x 32, 8-bit/color RGBA"
check icons/128x128.png "PNG image data, 128 x 128, 8-bit/color RGBA"
check icons/128x128@2x.png "PNG image data, 256 x 256, 8-bit/color RGBA"
check icons/icon.ico "MS Windows icon resource"
check icons/icon.icns "Mac OS X icon"
for f in icons/32x32.png icons/128x128.png icons/128x128@2x.png icons/icon.ico; do
    identify "$f" > /dev/null
done
# ImageMagick has no reader for .icns; open the PNG records inside instead.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
be32() { od -A n -t u1 -j "$2" -N 4 "$1" | awk '{ print ($1 * 16777216) + ($2 * 65536) + ($3 * 256) + $4 }'; }
size=$(stat -c %s icons/icon.icns)
[[ $(head -c 4 icons/icon.icns) == icns ]] || { echo "icon.icns: no icns magic"; exit 1; }
total=$(be32 icons/icon.icns 4)
[[ $total -eq $size ]] || { echo "icon.icns: header length $total, file length $size"; exit 1; }
offset=8
records=0
while ((offset < size)); do
    type=$(dd if=icons/icon.icns bs=1 skip="$offset" count=4 status=none)
    length=$(be32 icons/icon.icns $((offset + 4)))
    ((length > 8)) || { echo "icon.icns: record $type has length $length"; exit 1; }
    dd if=icons/icon.icns of="$work/record.png" iflag=skip_bytes,count_bytes skip=$((offset + 8)) count=$((length - 8)) status=none
    identify "$work/record.png" > /dev/null || { echo "icon.icns: record $type does not open"; exit 1; }
    offset=$((offset + length))
    records=$((records + 1))
done
((offset == size && records == 4)) || { echo "icon.icns: $records records, ends at $offset of $size"; exit 1; }
