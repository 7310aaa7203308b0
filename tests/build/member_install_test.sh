#!/usr/bin/env bash
# The member's installer in an installed app folder, without a desktop: what
# it leaves alone and what it replaces. An install from another archive
# replaces the app folder; a folder or a command of the member's own under
# the same names is never taken over; the entry's Exec line names a program
# under a home with spaces and quotes so that GIO runs it; uninstall keeps
# the member's data unless told, and refuses where nothing is installed.
# (tests/gui/update_test.sh installs, runs, updates and uninstalls it for
# real.)
# Usage: member_install_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh"
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$(dirname "$0")/../support/install_app.sh" "$build" --prefix "$work/stage" > /dev/null
source_app=$work/stage/lib/orvane
identifier=$(cat "$source_app/app-identifier")
# A second release's app folder: the same, with a program that writes down
# how it was started.
cp -R "$source_app" "$work/other"
printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$@" > "%s"\n' "$work/started" > "$work/other/orvane"

# member HOME COMMAND...: runs it as a member whose home is HOME, with the
# default XDG folders; its output in $out, its status in $status.
member() {
    local home=$1
    shift
    status=0
    out=$(env -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$home" PATH=/usr/bin:/bin "$@" 2>&1) || status=$?
}
says() { [[ $out == *"$1"* ]]; }

# ---- a home with spaces and quotes; another release installed over the first
home=$work/'a "member'\''s" home'
mkdir -p "$home"
app=$home/.local/lib/orvane
entry=$home/.local/share/applications/$identifier.desktop
member "$home" "$source_app/install"
check "the first install succeeds" test "$status" -eq 0
member "$home" "$work/other/install"
check "another release installs over it" test "$status" -eq 0
check "and replaces the app folder" cmp -s "$app/orvane" "$work/other/orvane"
check "leaving nothing beside it but the lock" \
    test "$(ls -A "$home/.local/lib" | LC_ALL=C sort | tr '\n' ' ')" = ".orvane.install-lock orvane "
check "desktop-file-validate accepts the quoted Exec line" desktop-file-validate "$entry"
rm -f "$work/started"
env HOME="$home" gio launch "$entry" orvane://x/y > /dev/null 2>&1 || true
for _ in $(seq 50); do [[ -s $work/started ]] && break; sleep 0.1; done
check "GIO runs the installed program from the entry" \
    test "$(cat "$work/started" 2> /dev/null)" = "$app/orvane"$'\n'"orvane://x/y"
member "$home" "$app/install"
check "install from the installed folder keeps it" test "$status" -eq 0 -a -x "$app/orvane"

# ---- uninstall keeps the member's data unless told
mkdir -p "$home/.local/share/$identifier" "$home/.cache/$identifier"
member "$home" "$app/uninstall"
check "uninstall removes the app" test "$status" -eq 0 -a ! -e "$app" -a ! -e "$entry"
check "and keeps the member's data, saying where" \
    test -d "$home/.local/share/$identifier" -a -d "$home/.cache/$identifier"
check "and how to delete it" says "run it with --delete-data to delete them too"
member "$home" "$source_app/uninstall"
check "uninstall where nothing is installed refuses" test "$status" -eq 1
check "and says so" says "$app is not this app's folder: nothing removed"
member "$home" "$source_app/uninstall" --all
check "an unknown option is a usage error" test "$status" -eq 2

# ---- what is the member's own stays so
home=$work/own
mkdir -p "$home/.local/lib/orvane" "$home/.local/bin"
echo "the member's notes" > "$home/.local/lib/orvane/notes"
member "$home" "$source_app/install"
check "a folder of the member's own under the app's name is refused" test "$status" -eq 1
check "with the reason" says "$home/.local/lib/orvane exists and is not this app's folder: move it away first"
check "and kept as it was" test "$(ls -A "$home/.local/lib/orvane")" = notes
rm -r "$home/.local/lib/orvane"
printf '#!/bin/sh\necho mine\n' > "$home/.local/bin/orvane"
member "$home" "$source_app/install"
check "a command of the member's own named orvane is left as it is" \
    test "$status" -eq 0 -a "$(cat "$home/.local/bin/orvane")" = $'#!/bin/sh\necho mine'
check "and the install says so" says "$home/.local/bin/orvane exists and is not a link to"
member "$home" "$home/.local/lib/orvane/uninstall" --delete-data
check "uninstall leaves the member's command too" test "$status" -eq 0 -a -f "$home/.local/bin/orvane"

((failures == 0)) || echo "last output: $out" >&2
end_checks "member install"
