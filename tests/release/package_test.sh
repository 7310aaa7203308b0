#!/usr/bin/env bash
# The Debian package as a member's system takes it. lintian finds no error
# (its whole report is printed), and the package holds the program, its
# desktop entry for orvane: links, the theme's icons, AppStream metadata that
# appstreamcli accepts, the copyright in Debian's format, dependencies that
# dpkg-shlibdeps computed, and nothing of a self-updating install. Then, as
# root, `apt-get install ./orvane_*.deb` installs it; the program, started
# under Xvfb by the desktop entry's Exec line, shows the offline page with
# no network (the screenshot is kept) and the tray's line for
# package-managed builds; xdg-mime names the entry as the orvane: handler;
# `apt-get install` of a newer package updates it; and `apt-get purge`
# leaves no file of the package behind.
#
# The system is changed only in a private mount namespace, without network,
# whose /usr, /etc and /var are overlays that vanish with it: the machine is
# left as it was even if the test is killed.
# Usage: package_test.sh PACKAGE.deb DEMO_BUILD_DIR SCREENSHOT.png
set -euo pipefail
usage="usage: package_test.sh PACKAGE.deb DEMO_BUILD_DIR SCREENSHOT.png"
package=$(realpath "${1:?$usage}")
BUILD=$(cd "${2:?$usage}" && pwd)
screenshot=$(realpath "${3:?$usage}")
part=${4:-package}
self=$(realpath "$0")

if [[ $part == package ]]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    source "$(dirname "$self")/../support/checks.sh"

    # ---- what the package holds
    lint_status=0
    lintian --info "$package" > "$work/lintian.out" 2>&1 || lint_status=$?
    echo "--- lintian"
    grep -v '^running with root privileges' "$work/lintian.out" || true
    echo "---"
    check "lintian reports no error" test "$lint_status" -eq 0 -a -z "$(grep '^E: ' "$work/lintian.out" || true)"

    dpkg-deb -x "$package" "$work/root"
    root=$work/root
    identifier=$(sed -n 's/^ORVANE_IDENTIFIER:STRING=//p' "$BUILD/CMakeCache.txt")
    program=$(cd "$root" && find usr/lib -path '*/orvane/orvane' -type f)
    check "the program is in the app folder under /usr/lib" test -x "$root/$program"
    check "/usr/bin/orvane runs it" test "$(realpath -m --relative-to="$root" "$root/usr/bin/$(readlink "$root/usr/bin/orvane")")" = "$program"
    entry=$root/usr/share/applications/$identifier.desktop
    check "desktop-file-validate accepts the entry" desktop-file-validate "$entry"
    check "the entry names the installed program" grep -qx "Exec=/$program %u" "$entry"
    check "the entry handles orvane: links" grep -qx 'MimeType=x-scheme-handler/orvane;' "$entry"
    icon_of_size() { file -b "$root/usr/share/icons/hicolor/$1/apps/$identifier.png" | grep -q "PNG image data, ${1/x/ x },"; }
    for size in 32x32 128x128 256x256; do
        check "the theme has the $size icon" icon_of_size "$size"
    done
    metainfo=$root/usr/share/metainfo/$identifier.metainfo.xml
    # (The homepage is not looked up: there is no network here.)
    check "appstreamcli validates the metainfo" appstreamcli validate --no-net "$metainfo"
    check "the metainfo launches the entry" grep -q "<launchable type=\"desktop-id\">$identifier.desktop</launchable>" "$metainfo"
    copyright=$root/usr/share/doc/orvane/copyright
    check "the copyright is in Debian's machine-readable format" \
        test "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    depends=$(dpkg-deb -f "$package" Depends)
    check "dpkg-shlibdeps computed the dependencies ($depends)" \
        grep -qE '(^|, )libc6 \(>= [0-9.]+\).*libwebkit2gtk-4\.1-0' <<< "$depends"
    self_updating=$(cd "$root" && find . -name app-identifier -o -name orvane-install-update -o -path '*polkit*' \
        -o -path '*/orvane/install' -o -path '*/orvane/uninstall')
    check "nothing of a self-updating install: no marker, helper, action or installer" test -z "$self_updating"

    if ((EUID != 0)); then
        echo "skipped: installing the package needs root"
        exit 77
    fi
    # ---- installed, run and purged, in the overlays
    status=0
    PACKAGE_TEST_WORK=$work unshare -m --net "$self" "$package" "$BUILD" "$screenshot" system || status=$?
    ((status == 0)) || failures=$((failures + 1))
    end_checks "package test"
    exit 0
fi

if [[ $part == system ]]; then
    # The system's folders as overlays on a tmpfs of this namespace.
    layers=$PACKAGE_TEST_WORK/layers
    mkdir "$layers"
    mount -t tmpfs -o mode=700 tmpfs "$layers"
    for folder in /usr /etc /var; do
        mkdir -p "$layers$folder/upper" "$layers$folder/work"
        mount -t overlay overlay -o "lowerdir=$folder,upperdir=$layers$folder/upper,workdir=$layers$folder/work" "$folder"
    done
    export DEBIAN_FRONTEND=noninteractive
    cd "$(dirname "$package")"
    apt-get install -y -q "./$(basename "$package")" > "$layers/install.log" 2>&1 ||
        { cat "$layers/install.log"; echo "FAIL apt-get install ./$(basename "$package")"; exit 1; }
    echo "ok   apt-get install ./$(basename "$package")"
    name=$(dpkg-deb -f "$package" Package)
    dpkg-query -L "$name" > "$layers/files"
    status=0
    "$self" "$package" "$BUILD" "$screenshot" session || status=$?
    # A member updates the same way, with the newer release's package: here
    # this one again under a higher version.
    version=$(dpkg-deb -f "$package" Version)
    dpkg-deb -R "$package" "$layers/newer"
    sed -i "s/^Version: .*/Version: $version+newer/" "$layers/newer/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$layers/newer" "$layers/newer.deb" > /dev/null
    if (cd "$layers" && apt-get install -y -q ./newer.deb) > "$layers/update.log" 2>&1 &&
        [[ $(dpkg-query -W -f '${Version}' "$name") == "$version+newer" ]]; then
        echo "ok   apt-get install ./NEWER.deb updates it"
    else
        cat "$layers/update.log"
        echo "FAIL apt-get install ./NEWER.deb updates it"
        status=1
    fi
    apt-get purge -y -q "$name" > "$layers/purge.log" 2>&1 ||
        { cat "$layers/purge.log"; echo "FAIL apt-get purge $name"; exit 1; }
    # What is left of the package's paths is folders other packages own.
    left=()
    while read -r path; do
        [[ -e $path || -L $path ]] || continue
        [[ -d $path && ! -L $path ]] && dpkg-query -S "$path" > /dev/null 2>&1 && continue
        left+=("$path")
    done < "$layers/files"
    identifier=$(sed -n 's/^ORVANE_IDENTIFIER:STRING=//p' "$BUILD/CMakeCache.txt")
    mentioned=$(grep -rlF "$identifier" /usr/share/applications /usr/share/icons/hicolor/icon-theme.cache \
        /usr/share/metainfo 2> /dev/null || true)
    if ((${#left[@]})) || [[ -n $mentioned ]]; then
        echo "FAIL apt-get purge leaves no file of the package behind: ${left[*]} $mentioned"
        status=1
    else
        echo "ok   apt-get purge leaves no file of the package behind"
    fi
    exit "$status"
fi

# ---- the installed package in a desktop session
source "$(dirname "$0")/../gui/session.sh"
use_generic_xdg_utils
identifier=$(sed -n 's/^ORVANE_IDENTIFIER:STRING=//p' "$BUILD/CMakeCache.txt")
entry=/usr/share/applications/$identifier.desktop
program=$(sed -n 's/^Exec=\([^ ]*\) .*/\1/p' "$entry")
# The system's own data folder only, where the package registered its entry.
export XDG_DATA_DIRS=/usr/share
check "xdg-mime names the package's entry as the orvane: handler" \
    test "$(xdg-mime query default x-scheme-handler/orvane)" = "$identifier.desktop"

openbox > /dev/null 2>&1 &
pids+=($!)
wait_for "the window manager" window_manager_running
"$BUILD/tests/test-desktop-services" > "$DESKTOP_LOG" 2>&1 &
pids+=($!)
wait_for "the desktop services" grep -q 'ready org.kde.StatusNotifierWatcher' "$DESKTOP_LOG"
# As the desktop starts it: gio reads the entry's Exec line and runs it.
gio launch "$entry" > "$T/shell.out" 2>> "$T/shell.err"
started() { SHELL_PID=$(pgrep -xf "$program" | head -n 1) && [[ -n $SHELL_PID ]]; }
wait_for "the installed program" started
pids+=("$SHELL_PID")
wait_for_window
border=$(window_border "$wid")
failed_offline() { grep -q "^Could not load https://.*; trying again in 2 s$" "$T/shell.err"; }
check "with no network, the load fails and is tried again" wait_for "the failure" failed_offline
# The offline page's dark background, below the band.
offline_page_shown() {
    import -window "$wid" "$T/window.png" &&
        [[ $(convert "$T/window.png" -format "%[hex:p{$((border + 40)),$((border + 120))}]" info:) == 0D0D0D* ]]
}
check "the window shows the offline page" wait_for "the offline page" offline_page_shown
cp "$T/window.png" "$screenshot"
# The package's command, run again, hands over to the running shell.
check "orvane, run again, hands over and ends with 0" timeout 60 orvane
check "one window" test "$(app_windows | wc -l)" -eq 1
find_tray
updates_line() {
    local item
    item=$(menu_item "Updates come with the system's packages") && [[ $item == *"'enabled': <false>"* ]]
}
check "the tray says, disabled, that updates come with the system's packages" \
    wait_for "the tray's line" updates_line
kill -TERM "$SHELL_PID"
wait_for "the shell to quit" shell_gone

end_window_checks "package session"
