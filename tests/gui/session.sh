# A desktop session for end-to-end tests, sourced by the test scripts: XDG
# folders in a fresh temporary directory, a default browser and mail program
# that only write down what they were asked to open, the demo server and a
# window manager.
# A script that sources this runs itself again under Xvfb and a private
# D-Bus session first; with SESSION_DISPLAY=wayland (wayland_session.sh sets
# it), under a private D-Bus session only, with no X display, and the
# session's compositor becomes its window manager. Needs: BUILD (the demo
# build folder); DEMO_TLS names another folder with the demo server's
# cert.pem and key.pem, for a test whose member cannot read the build's key;
# SCREEN the screen's size in pixels, for a test of a scaled desktop, which
# needs room for a window twice as large.

if [[ -z ${ORVANE_GUI_SESSION:-} ]]; then
    export ORVANE_GUI_SESSION=1
    if [[ ${SESSION_DISPLAY:-x11} == wayland ]]; then
        exec env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session -- "$0" "$@"
    fi
    exec xvfb-run -a -s "-screen 0 ${SCREEN:-1600x1000}x24 -nolisten tcp" dbus-run-session -- "$0" "$@"
fi

# The modes a member's files usually get; the shell keeps its own private.
umask 022
# In a build with the sanitizers (CI's demo build), a bad access or undefined
# behaviour ends the shell with the sanitizer's report and status 99. GTK,
# fontconfig and the web engine keep memory until exit on purpose, so leaks
# are not looked for.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:exitcode=99}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:exitcode=99}
# `cmake --install` as the tests run it: as root, nothing it writes for the
# system outlives the test.
install_app=$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)/install_app.sh
T=$(mktemp -d)
export HOME="$T/home" XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_CACHE_HOME="$T/cache"
export XDG_RUNTIME_DIR="$T/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# Named but not made: the shell makes the member's Downloads folder.
DOWNLOADS="$HOME/Downloads"
echo 'XDG_DOWNLOAD_DIR="$HOME/Downloads"' > "$XDG_CONFIG_HOME/user-dirs.dirs"
DEMO_TLS=${DEMO_TLS:-$BUILD/demo-tls}
DESKTOP_LOG="$T/desktop.log"
# Preloaded into the shell by tests that need the session bus slow (see
# bus_delays.cpp).
BUS_DELAYS=$BUILD/tests/libbus_delays.so
OPENED="$T/opened.txt"
REPORTS="$T/reports.log"
pids=()

stop_session() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    # The web engine's helper processes may still be writing their caches
    # for a moment after the shell has gone.
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        rm -rf "$T" 2> /dev/null && break
        sleep 0.2
    done
    return 0
}
trap stop_session EXIT

start_session() {
    cat > "$XDG_DATA_HOME/applications/test-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test browser
Exec=sh -c 'echo "\$1" >> "$OPENED"' sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;
DESKTOP
    printf '[Default Applications]\nx-scheme-handler/https=test-browser.desktop\nx-scheme-handler/http=test-browser.desktop\nx-scheme-handler/mailto=test-browser.desktop\n' \
        > "$XDG_CONFIG_HOME/mimeapps.list"
    "$BUILD/tools/demo-server/orvane-demo-server" --cert "$DEMO_TLS/cert.pem" \
        --key "$DEMO_TLS/key.pem" "$@" > "$REPORTS" 2>&1 &
    SERVER_PID=$!
    pids+=("$SERVER_PID")
    start_desktop
    wait_for "the demo server" grep -q '^app ' "$REPORTS"
}

# The window manager and the desktop's services, for a test that starts the
# demo server itself. The tests activate, zoom and close the shell's window
# through the window manager: it runs before the window maps.
start_desktop() {
    start_window_manager
    wait_for "the window manager" window_manager_running
    # DESKTOP_SERVICES=none: a desktop without them, as GNOME's has no tray.
    if [[ -x "$BUILD/tests/test-desktop-services" && ${DESKTOP_SERVICES:-} != none ]]; then
        "$BUILD/tests/test-desktop-services" > "$DESKTOP_LOG" 2>&1 &
        pids+=($!)
        wait_for "the desktop services" grep -q 'ready org.kde.StatusNotifierWatcher' "$DESKTOP_LOG"
    fi
}

# start_server CERT KEY [OPTION...]: the demo server alone, for a test that
# starts it later than the session, or again; stop_server ends it and
# empties the reports.
start_server() {
    "$BUILD/tools/demo-server/orvane-demo-server" --cert "$1" --key "$2" "${@:3}" >> "$REPORTS" 2>&1 &
    SERVER_PID=$!
    pids+=("$SERVER_PID")
    wait_for "the demo server" grep -q '^app ' "$REPORTS"
}
stop_server() {
    end_processes "$SERVER_PID"
    : > "$REPORTS"
}

# stop_demo_server, then start_demo_server [OPTION...]: the session's demo
# server goes, and comes back with the options given; unlike stop_server,
# its reports are kept and go on in $REPORTS.
stop_demo_server() { end_processes "$SERVER_PID"; }
start_demo_server() {
    local started
    started=$(grep -c '^app ' "$REPORTS" || true)
    "$BUILD/tools/demo-server/orvane-demo-server" --cert "$DEMO_TLS/cert.pem" \
        --key "$DEMO_TLS/key.pem" "$@" >> "$REPORTS" 2>&1 &
    SERVER_PID=$!
    pids+=("$SERVER_PID")
    wait_for "the demo server" demo_server_started "$started"
}
demo_server_started() { [[ $(grep -c '^app ' "$REPORTS") -gt $1 ]]; }

# The window manager, started before the window maps and taken away by
# stop_window_manager for a test of requests nobody answers.
start_window_manager() {
    openbox > /dev/null 2>&1 &
    WM_PID=$!
    pids+=("$WM_PID")
}
stop_window_manager() { end_processes "$WM_PID"; }

# end_processes PID...: ends processes the test started and forgets them:
# once reaped, their numbers may soon be other processes'.
end_processes() {
    local pid ended kept=()
    kill "$@" 2> /dev/null || true
    wait "$@" 2> /dev/null || true
    for pid in "${pids[@]}"; do
        for ended in "$@"; do [[ $pid == "$ended" ]] && continue 2; done
        kept+=("$pid")
    done
    pids=("${kept[@]}")
}

# xdg-mime and xdg-open look a scheme's handler up in the desktop entries and
# caches of the XDG data folders only on their generic path, taken outside
# any desktop environment; inside one they would ask its own tools instead.
use_generic_xdg_utils() {
    unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID \
        MATE_DESKTOP_SESSION_ID XDG_MENU_PREFIX
}

# wait_for WHAT COMMAND...: retries the command for up to 60 s.
wait_for() {
    local what=$1
    shift
    for _ in $(seq 1 300); do
        if "$@" 2> /dev/null; then return 0; fi
        sleep 0.2
    done
    echo "FAIL: timed out waiting for $what" >&2; tail -n 4 "$REPORTS" >&2
    return 1
}

# check WHAT COMMAND... and fail WHAT... count the failures, which
# end_window_checks NAME reports at the script's end, after the shell's
# standard error where a check failed.
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
shell_errors() { cat "$T/shell.err"; }
# Succeeds when the shell's standard error holds no GLib critical (with -w,
# no warning either), and prints those it holds. One line is left out: the
# one the tray library prints when its bus connection loses the race with its
# watch of the tray host, which the backend's tray code answers by announcing
# the icon itself.
glib_complaints() {
    local levels=CRITICAL
    [[ ${1:-} == -w ]] && levels='CRITICAL|WARNING'
    ! grep -E -- "-($levels) \*\*" "$T/shell.err" |
        grep -vF "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed"
}
end_window_checks() {
    if ((failures)); then
        echo "--- the shell's standard error" >&2
        shell_errors >&2
    fi
    end_checks "$1"
}

# reported PATTERN: a report line of the demo server matches (grep -E).
reported() { grep -E "^report .*$1" "$REPORTS" > /dev/null; }
report_count() { grep -cE "^report .*$1" "$REPORTS" || true; }

# The program start_shell runs: the build's, unless a test installed one.
PROGRAM=$BUILD/orvane
start_shell() {
    "$PROGRAM" "$@" > "$T/shell.out" 2>> "$T/shell.err" &
    SHELL_PID=$!
    pids+=("$SHELL_PID")
}

# The shell's tray as the stand-in tray host sees it: find_tray waits for the
# icon; menu_id LABEL prints the id of the first row whose label starts so.
find_tray() {
    wait_for "the tray icon" grep -q '^Item ' "$DESKTOP_LOG"
    read -r _ tray_bus tray_path < <(grep '^Item ' "$DESKTOP_LOG" | tail -n 1)
    tray_menu=$(gdbus call --session --dest "$tray_bus" --object-path "$tray_path" \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu |
        sed -n "s/.*objectpath '\([^']*\)'.*/\1/p")
}
menu_id() {
    gdbus call --session --dest "$tray_bus" --object-path "$tray_menu" \
        --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []' |
        sed "s/'icon-data': <\[[^]]*\]>, //g" | grep -oE "\(([0-9]+), \{'label': <'$1" |
        grep -oE '^\([0-9]+' | tr -d '(' | head -n 1
}
# click_menu LABEL: clicks the tray's first row whose label starts with
# LABEL. The tray rebuilds its menu at every change of the status and of the
# page's summary, and a rebuilt menu's rows have new ids: a click on the id
# of the menu just replaced is refused, and is made again on the new one.
click_menu() {
    local id attempt
    for attempt in 1 2 3 4 5; do
        id=$(menu_id "$1")
        [[ -n $id ]] || { echo "FAIL: the tray has no item $1" >&2; return 1; }
        gdbus call --session --dest "$tray_bus" --object-path "$tray_menu" \
            --method com.canonical.dbusmenu.Event -- "$id" clicked '<int32 0>' 0 > /dev/null 2>&1 &&
            return 0
        sleep 0.2
    done
    echo "FAIL: the tray refused every click on $1" >&2
    return 1
}
# menu_item LABEL: the properties of the first row whose label starts with
# LABEL (an extended regular expression), in the order of their names
# ('enabled' comes before 'label'). The label is quoted with " when it holds
# a '.
menu_item() {
    gdbus call --session --dest "$tray_bus" --object-path "$tray_menu" \
        --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []' |
        sed "s/'icon-data': <\[[^]]*\]>, //g" | grep -oE "\([0-9]+, \{[^}]*'label': <['\"]$1[^}]*\}" |
        head -n 1
}

# The shell's windows on screen. GTK names every window of the program after
# it, popups such as the page's context menu too, so only windows the window
# manager took on (those with a WM_STATE) count.
app_windows() {
    local w
    for w in $(xdotool search --onlyvisible --name '^Orvane$' 2> /dev/null); do
        xprop -id "$w" WM_STATE 2> /dev/null | grep -q 'window state: Normal' && echo "$w"
    done
    return 0
}
main_window() { app_windows | head -n 1; }
# The window manager names a window of its own on the root window while it
# runs; the name outlives a window manager that crashed, its window does not.
window_manager_running() {
    local check
    check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -oE '0x[0-9a-f]+$') &&
        xwininfo -id "$check" > /dev/null 2>&1
}
# The screen's scale, device pixels per CSS pixel: a test that starts the
# shell with GDK_SCALE sets it to the same.
SCALE=1
# window_border WID: the invisible resize border that client-side decorations
# put around a window whose page is 1280 CSS pixels wide, in device pixels;
# page coordinates (times SCALE) plus it are the window's own.
window_border() {
    echo $(( ($(xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p') - 1280 * SCALE) / 2 ))
}
# page_shot FILE: a screenshot of the web view of the window $wid, whose
# resize border is $border: the page's 1280 x 800 CSS pixels.
page_shot() {
    import -window "$wid" "$T/window.png"
    convert "$T/window.png" -crop "$((1280 * SCALE))x$((800 * SCALE))+$border+$border" +repage "$1"
}
# wait_for_window: waits for the window and sets wid to it, in one search:
# the window can drop out of a search for a moment, so a second search
# right after the first may find nothing.
wait_for_window() { wait_for "the window" window_found; }
window_found() { wid=$(main_window || true); [[ -n $wid ]]; }
# wait_for_app_window: waits for the app page and the window showing it, then
# sets wid to the window and border to its resize border.
wait_for_app_window() {
    wait_for "the app page" reported '"kind":"load","detail":\{"api":true\},"origin":"app"'
    wait_for_window
    border=$(window_border "$wid")
}
# For wait_for, which runs its command again and again: the window checks and
# counts are taken anew each time.
window_shown() { [[ -n $(main_window) ]]; }
window_hidden() { [[ -z $(main_window) ]]; }
shell_gone() { [[ $(ps -o stat= -p "$SHELL_PID" 2> /dev/null) != [^Z]* ]]; }
# key KEYS...: presses keys in the main window once the window manager has
# made it the active one: keys sent before that reach another window or none.
key() {
    local w
    if ! wait_for "the window to take the focus" window_activated; then
        echo "the windows named Orvane:" >&2
        for w in $(xdotool search --name '^Orvane$' 2> /dev/null); do
            echo "$w: $(xwininfo -id "$w" | grep -E 'Map State|Override' | tr -s ' \n' ' ')" \
                "$(xprop -id "$w" WM_STATE _NET_WM_DESKTOP | tr -s '\t\n' ' ')" >&2
        done
        echo "active: $(xdotool getactivewindow 2>&1)" >&2
        window_manager_running || echo "the window manager is gone" >&2
        return 1
    fi
    xdotool key "$@"
}
window_activated() {
    local w
    w=$(main_window)
    [[ -n $w ]] || return 1
    [[ $(xdotool getactivewindow 2> /dev/null) == "$w" ]] && return 0
    xdotool windowactivate "$w" > /dev/null 2>&1
    return 1
}
more_reports() { [[ $(report_count "$1") -gt $2 ]]; }
