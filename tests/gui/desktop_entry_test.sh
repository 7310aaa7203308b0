#!/usr/bin/env bash
# End-to-end: the shell installed into a prefix, as a member's desktop sees
# it. Its desktop entry handles orvane: links for a user whose data folders
# include the prefix, its window is grouped with the entry (one name for the
# application id, the window class, the entry and its StartupWMClass) and
# carries the app icon, and a link opened with xdg-open reaches the running
# shell. Real xdg-utils and desktop-file-utils. Runs itself under Xvfb and a
# private D-Bus session.
set -euo pipefail
BUILD=${1:?usage: desktop_entry_test.sh DEMO_BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
source "$(dirname "$0")/session.sh"

use_generic_xdg_utils
system_data_dirs=${XDG_DATA_DIRS:-/usr/local/share:/usr/share}

# ---- installing without a session
# A staged install (a package being made) carries the entry, naming the
# program where the package puts it, but no cache of the folder's handlers:
# that is shared by every package and belongs to the package's installation.
DESTDIR="$T/stage" cmake --install "$BUILD" --prefix /usr > /dev/null
staged=$T/stage/usr/share/applications
staged_app=$(dirname "$(find "$T/stage" -name orvane -type f)")
check "a staged entry names the program where the package puts it" \
    grep -qx "Exec=${staged_app#"$T/stage"}/orvane %u" "$staged/app.orvane.Orvane.desktop"
check "a staged install writes no handler cache" test ! -e "$staged/mimeinfo.cache"

# Without update-desktop-database the install still completes and says what
# is left to do.
mkdir "$T/tools"
ln -s "$(command -v cmake)" "$T/tools/cmake"
status=0
PATH="$T/tools" "$install_app" "$BUILD" --prefix "$T/bare" > "$T/bare.log" 2>&1 || status=$?
check "an install without update-desktop-database completes" test "$status" -eq 0
# (CMake wraps a warning's lines.)
check "and says how to register the links" \
    grep -q "run update-desktop-database $T/bare/share/applications" <(tr -s ' \n' ' ' < "$T/bare.log")

start_session

# The icon sizes the window offers the window manager, smallest first
# (xprop reads no more than 500 kB of a property unless told).
icon_sizes() {
    xprop -len 16000000 -id "$1" _NET_WM_ICON | sed -n 's/.*Icon (\([0-9]*\) x \([0-9]*\)).*/\1x\2/p' | sort -n |
        tr '\n' ' '
}
listening() { report_count '"kind":"listening"'; }

# ---- from the build folder, where no icon theme has the app's icon (the
# system's data folders only): the window carries the icons compiled in, in
# the sizes the installed theme has
export XDG_DATA_DIRS=/usr/share
pages=$(listening)
start_shell
wait_for "the build folder's page" more_reports '"kind":"listening"' "$pages"
wait_for "the window" window_shown
check "from a build folder the window has the compiled-in icons" \
    test "$(icon_sizes "$(main_window)")" = "32x32 128x128 256x256 "
kill -TERM "$SHELL_PID"
wait_for "the build folder's shell to quit" shell_gone

# ---- the member's install
"$install_app" "$BUILD" --prefix "$T/prefix" > /dev/null
export XDG_DATA_DIRS="$T/prefix/share:$system_data_dirs"
identifier=$(cat "$T/prefix/lib/orvane/app-identifier")
entry=$T/prefix/share/applications/$identifier.desktop
check "desktop-file-validate accepts the entry" desktop-file-validate "$entry"
check "the entry names the installed program" grep -qx "Exec=$T/prefix/lib/orvane/orvane %u" "$entry"
check "xdg-mime names the entry as the orvane: handler" \
    test "$(xdg-mime query default x-scheme-handler/orvane)" = "$identifier.desktop"

# The installed shell, started as the launcher starts it.
pages=$(listening)
PROGRAM=$T/prefix/bin/orvane
start_shell
wait_for "the installed page" more_reports '"kind":"listening"' "$pages"
wait_for_window
class=$(sed -n 's/^StartupWMClass=//p' "$entry")
check "StartupWMClass is the identifier" test "$class" = "$identifier"
check "the entry is named after the window class" test "$(basename "$entry")" = "$class.desktop"
check "the window class is StartupWMClass" \
    test "$(xprop -id "$wid" WM_CLASS)" = "WM_CLASS(STRING) = \"$class\", \"$class\""
check "the application id is StartupWMClass" \
    test "$(xprop -id "$wid" _GTK_APPLICATION_ID)" = "_GTK_APPLICATION_ID(UTF8_STRING) = \"$class\""
check "installed, the window has the theme's icon in every size" \
    test "$(icon_sizes "$wid")" = "32x32 128x128 256x256 "

# A link opened the way a browser or another app opens it: xdg-open runs the
# entry's command, whose process hands the link to the running shell and
# ends.
link='orvane://open/session/7?from=xdg-open&note=a%20b'
status=0
xdg-open "$link" 2>> "$T/shell.err" || status=$?
check "xdg-open succeeds" test "$status" -eq 0
check "the link reaches the page in the running shell" wait_for "the deep link" \
    reported "\"event\":\"deep-link://new-url\",\"payload\":\\[\"${link//\?/\\?}\"\\]"
check "the running shell is the only one" test "$(pgrep -fc "^$T/prefix/" || true)" -eq 1
check "the running shell still runs" kill -0 "$SHELL_PID"
check "one window" test "$(app_windows | wc -l)" -eq 1

end_window_checks "desktop entry test"
