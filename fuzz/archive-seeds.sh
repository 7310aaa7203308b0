#!/usr/bin/env bash
# Writes the seeds of the archive target into FOLDER with GNU tar and gzip:
# an app folder in tar's formats, plain and compressed, and the hostile
# archives the unpacker must refuse (escaping paths and links, paths through
# links, hard links, a FIFO, set-uid, a path twice, two top folders).
# Plain tar streams let the fuzzer change the tar structure; the target
# compresses them itself.
set -euo pipefail
out=$(realpath "$1")
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# One record per block and fixed metadata: small, and the same on every run.
tar_c() {
    tar --create --blocking-factor=1 --sort=name --mtime=@1700000000 --owner=0 --group=0 \
        --numeric-owner "$@"
}

mkdir -p app/Orvane/lib app/Orvane/share/icons
printf '#!/bin/sh\necho new\n' > app/Orvane/orvane
chmod 0755 app/Orvane/orvane
echo app.orvane.Orvane > app/Orvane/app-identifier
printf 'ELF' > app/Orvane/lib/liborvane.so
ln -s liborvane.so app/Orvane/lib/liborvane.so.1
printf '\x89PNG\r\n\x1a\n' > app/Orvane/share/icons/32x32.png
chmod 0600 app/Orvane/share/icons/32x32.png

for format in gnu ustar; do
    tar_c --format=$format -C app Orvane > "$out/app-$format.tar"
done
tar_c -C app Orvane | gzip -n > "$out/app.tar.gz"

mkdir -p long/Orvane/a-folder-with-a-name-well-beyond-the-hundred-bytes-of-a-ustar-name-field
echo x > long/Orvane/a-folder-with-a-name-well-beyond-the-hundred-bytes-of-a-ustar-name-field/and-a-file-in-it-too
ln -s a-folder-with-a-name-well-beyond-the-hundred-bytes-of-a-ustar-name-field/and-a-file-in-it-too \
    long/Orvane/a-link-with-a-long-target
for format in gnu pax; do
    tar_c --format=$format -C long Orvane > "$out/long-names-$format.tar"
done

mkdir -p hard/Orvane
echo x > hard/Orvane/orvane
ln hard/Orvane/orvane hard/Orvane/also
tar_c -C hard Orvane > "$out/hard-link.tar"

mkdir -p sparse/Orvane
truncate -s 64K sparse/Orvane/holes
echo end >> sparse/Orvane/holes
tar_c --sparse -C sparse Orvane | gzip -n > "$out/sparse.tar.gz"

mkdir -p special/Orvane
mkfifo special/Orvane/pipe
echo x > special/Orvane/setuid
chmod 4755 special/Orvane/setuid
tar_c -C special Orvane > "$out/fifo-and-setuid.tar"

mkdir -p links/Orvane/sub
ln -s ../../outside links/Orvane/escapes
ln -s /etc/passwd links/Orvane/absolute
ln -s sub links/Orvane/through
tar_c -C links Orvane > "$out/escaping-links.tar"
# A file written through the link "through", after the link itself.
mkdir -p via/Orvane/through
echo x > via/Orvane/through/file
tar_c -C "$work/links" Orvane/through -C "$work/via" Orvane/through/file > "$out/path-through-link.tar"

tar_c -C "$work/app" Orvane/orvane -C "$work/hard" Orvane/orvane > "$out/path-twice.tar"
mkdir -p other/Other
echo x > other/Other/file
tar_c -C "$work/app" Orvane/app-identifier -C "$work/other" Other > "$out/two-top-folders.tar"

# Names tar would clean up unless told to keep them as written.
tar_c --absolute-names --transform='s,^Orvane/orvane$,Orvane/../../evil,' -C app Orvane/orvane \
    > "$out/dot-dot.tar"
tar_c --absolute-names --transform='s,^Orvane/orvane$,/tmp/orvane-evil,' -C app Orvane/orvane \
    > "$out/absolute.tar"

tar_c --files-from=/dev/null | gzip -n > "$out/empty.tar.gz"
