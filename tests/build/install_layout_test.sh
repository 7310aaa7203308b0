#!/usr/bin/env bash
# What `cmake --install` of a built build folder lays out: the release tool,
# the manual pages, a desktop entry that desktop-file-validate passes without
# a word, the AppStream metadata, and for updates: a plain install marks the
# app folder and carries the update helper and the member's installer, and
# as root installs the polkit action that names that helper by its resolved
# path; a staged install (DESTDIR) and a package-managed build write no
# marker and no action, and a package-managed build carries its package's
# documents instead of the installer. As root, polkit's actions folder is a
# private one in a mount namespace, so nothing is installed into the
# system's.
# Usage: install_layout_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh"
build=$(realpath "$1")
source=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

identifier=$(sed -n 's/^ORVANE_IDENTIFIER:STRING=//p' "$build/CMakeCache.txt")
actions=/usr/share/polkit-1/actions
policy=$work/actions/$identifier.install-update.policy
mkdir actions

# lay_out PREFIX [ENV=VALUE...]: `cmake --install BUILD --prefix PREFIX` (of
# $from, default BUILD), as this user or, with $as_user set, as an unprivileged
# one; its output, white space collapsed, in $out.
lay_out() {
    local prefix=$1
    shift
    local command=(env "$@" cmake --install "${from:-$build}" --prefix "$prefix")
    if [ "$(id -u)" = 0 ]; then
        # A user namespace of its own makes root's install an unmapped user's
        # (`id -u` says 65534) that still owns what root owns.
        [ -z "${as_user:-}" ] || command=(unshare --user "${command[@]}")
        if [ -d "$actions" ]; then
            command=(unshare -m sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
                sh "$work/actions" "$actions" "${command[@]}")
        fi
    fi
    out=$("${command[@]}" 2>&1 | tr -s ' \n' '  ') || fail "cmake --install into $prefix: $out"
}
says() {  # says DESCRIPTION TEXT: the last install's output says TEXT
    [[ $out == *"$2"* ]] || fail "$1: the install does not say: $2 ($out)"
}

# ---- a plain install, through a link in the prefix's path
mkdir real
ln -s real linked
lay_out "$work/linked/prefix"
app=$(realpath real)/prefix/lib/orvane
printf '%s\n' "$identifier" | cmp -s - "$app/app-identifier" ||
    fail "the marker is not the identifier and a line feed: $(cat -A "$app/app-identifier")"
for program in orvane orvane-install-update install uninstall; do
    [ -x "$app/$program" ] || fail "the app folder has no program $program"
done
prefix=$(realpath real)/prefix
[ -x "$prefix/bin/orvane-release" ] || fail "the install has no bin/orvane-release"
# The entry as the desktop reads it: not even a hint, such as the one about
# an entry listed under two main categories, so shown twice in the menus.
entry=$prefix/share/applications/$identifier.desktop
validated=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate refuses the entry: $validated"
[ -z "$validated" ] || fail "desktop-file-validate says of the entry: $validated"
# The manual pages, made when the build found help2man, as Debian installs
# them: gzip-compressed, and read by man without a warning.
if grep -q '^ORVANE_HELP2MAN:FILEPATH=/' "$build/CMakeCache.txt"; then
    for page in orvane orvane-release; do
        file=$prefix/share/man/man1/$page.1.gz
        if ! gzip -t "$file" 2> /dev/null; then
            fail "the install has no compressed manual page $file"
            continue
        fi
        warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 > /dev/null)
        [ -z "$warnings" ] || fail "man warns about $page(1): $warnings"
        zcat "$file" | grep -q "^\.SH NAME" || fail "$page(1) has no NAME section"
    done
else
    echo "help2man was not found when $build was configured: no manual pages to check"
fi
# The member's installer writes this entry with the installed program's path.
grep -qx "Exec=orvane %u" "$app/$identifier.desktop" ||
    fail "the app folder's desktop entry does not name the program orvane"
appstreamcli validate --no-net "$prefix/share/metainfo/$identifier.metainfo.xml" > /dev/null ||
    fail "appstreamcli does not accept the installed metainfo"
generic="pkexec's generic prompt, \"Authentication is needed to run \`$app/orvane-install-update' as the super user\""
if [ "$(id -u)" != 0 ]; then
    says "an install without root" "Installed without root, so no polkit action for updates"
elif [ ! -d "$actions" ]; then
    says "an install without polkit" "$actions does not exist (Debian's polkitd makes it), so no polkit action for updates: members who install an update are asked with $generic"
else
    xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd "$policy" ||
        fail "the polkit action is not valid against polkit's DTD"
    [ "$(stat -c %a "$policy")" = 644 ] || fail "the polkit action has mode $(stat -c %a "$policy")"
    xpath() { xmllint --xpath "string($1)" "$policy"; }
    [ "$(xpath '//action/@id')" = "$identifier.install-update" ] ||
        fail "the polkit action's id is $(xpath '//action/@id')"
    # pkexec compares this with the path it is given, character for
    # character: the shell gives the helper's resolved path.
    [ "$(xpath '//annotate[@key="org.freedesktop.policykit.exec.path"]')" = "$app/orvane-install-update" ] ||
        fail "the polkit action names $(xpath '//annotate[@key="org.freedesktop.policykit.exec.path"]')"
    [ "$(xpath '//action/defaults/allow_active')" = auth_admin_keep ] ||
        fail "the polkit action lets an active member in with $(xpath '//action/defaults/allow_active')"
    # polkit's own daemon, on a system bus of its own, takes the action.
    chmod 755 "$work" # the bus and polkitd drop root
    listed=$(unshare -m bash -c '
        mount --bind "$1/actions" "$2"
        export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$1/system-bus
        dbus-daemon --config-file=/usr/share/dbus-1/system.conf --address="$DBUS_SYSTEM_BUS_ADDRESS" \
            --nofork --nopidfile 2> /dev/null &
        bus=$!
        for _ in $(seq 50); do [ -S "$1/system-bus" ] && break; sleep 0.1; done
        /usr/lib/polkit-1/polkitd --no-debug > /dev/null 2>&1 &
        polkit=$!
        gdbus wait --system --timeout 10 org.freedesktop.PolicyKit1 &&
            pkaction --action-id "$3" --verbose
        kill "$polkit" "$bus"
        wait' sh "$work" "$actions" "$identifier.install-update" 2>&1)
    [[ $listed == *"message:"*"Orvane is installed for all users of this computer, so authentication is needed to install its update"* &&
        $listed == *"org.freedesktop.policykit.exec.path -> $app/orvane-install-update"* ]] ||
        fail "polkit does not take the action as written: $listed"

    # Without root the app folder is the user's own, and no action is installed.
    rm "$policy"
    as_user=1 lay_out "$work/user-prefix"
    [ -e "$work/user-prefix/lib/orvane/app-identifier" ] || fail "an install without root wrote no marker"
    [ -z "$(ls -A actions)" ] || fail "an install without root installed $(ls actions)"
    says "an install without root" "Installed without root, so no polkit action for updates: whoever may write the app folder updates it without a prompt, and anyone else is asked with pkexec's generic prompt"
fi
rm -f "$policy"

# ---- staged for a package: the package manager updates what it installs
lay_out /usr/local DESTDIR="$work/stage"
[ -x "$work/stage/usr/local/lib/orvane/orvane" ] || fail "the staged install has no program"
[ ! -e "$work/stage/usr/local/lib/orvane/app-identifier" ] || fail "the staged install wrote the marker"
[ -z "$(ls -A actions)" ] || fail "the staged install installed $(ls actions)"
says "a staged install" "Staged under DESTDIR: no update marker in the app folder"

# ---- a package-managed build: its install rules, with this build's program
# in place of a compiled one
cmake -S "$source" -B managed -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_PACKAGE_MANAGED=ON \
    -DORVANE_BUILD_TESTS=OFF > /dev/null
grep -qx "inline constexpr bool PACKAGE_MANAGED = true;" managed/generated/config/build_settings.hpp ||
    fail "the package-managed build's program does not know it"
cp "$build/orvane" "$build/orvane-release" managed/
[ ! -d "$build/man" ] || cp -r "$build/man" managed/
from=$work/managed lay_out "$work/managed-prefix"
[ -x "$work/managed-prefix/lib/orvane/orvane" ] || fail "the package-managed install has no program"
[ -z "$(ls -A "$work/managed-prefix/lib/orvane" | grep -v -x -e orvane -e icons)" ] ||
    fail "the package-managed app folder holds $(ls "$work/managed-prefix/lib/orvane")"
[ -z "$(ls -A actions)" ] || fail "the package-managed install installed $(ls actions)"
[ "$(ls "$work/managed-prefix/share/doc/orvane" | tr '\n' ' ')" = "changelog.gz copyright " ] ||
    fail "the package-managed install's documents are $(ls "$work/managed-prefix/share/doc/orvane")"

end_checks "install layout"
