# The desktop session of session.sh under Wayland, sourced by the Wayland
# tests in its place: the shell is a native Wayland client (no X display) of
# sway, a wlroots compositor, on its headless backend (no GPU, no input
# devices, the pixman renderer), which is its window manager. Needs what
# session.sh needs; OUTPUT_SCALE (1 unless set) is the output's scale, a
# whole number: the layout is 1600 x 1000 logical pixels at any scale.
# The tools: swaymsg (the window tree and focus), wtype (keys, through the
# virtual-keyboard protocol), test-virtual-pointer (the mouse, through the
# virtual-pointer protocol) and grim (screenshots).
SESSION_DISPLAY=wayland
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"
# Its last 40 lines, without those of the Wayland protocol's log that a test
# turns on with WAYLAND_DEBUG (each starts with a time in brackets).
shell_errors() { grep -v '^\[' "$T/shell.err" | tail -n 40; }

OUTPUT_SCALE=${OUTPUT_SCALE:-1}
APP_ID=app.orvane.Orvane
# The compositor's folder: its configuration, its runtime folder with the
# display's socket and its IPC socket, and its log. sway refuses to run as
# root, so under root it runs as nobody, in a folder of nobody's outside the
# test's private one; the shell, root, may connect to any socket there. Run
# as a member, sway and the shell are the same user.
SWAY_DIR=$(mktemp -d)
mkdir -m 700 "$SWAY_DIR/runtime"
if ((EUID == 0)); then
    chown nobody: "$SWAY_DIR" "$SWAY_DIR/runtime"
    as_compositor=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
else
    as_compositor=()
fi
# The shell's window floats, as windows do on a stacking desktop: it keeps
# the size it asks for and moves when dragged; a tiled one is placed and
# sized by the layout. A window whose program asks to activate it comes to
# the front with the focus, as on desktops that grant the request (sway's
# own default only marks it urgent).
cat > "$SWAY_DIR/config" <<CONFIG
xwayland disable
focus_on_window_activation focus
output HEADLESS-1 resolution $((1600 * OUTPUT_SCALE))x$((1000 * OUTPUT_SCALE)) scale $OUTPUT_SCALE
for_window [app_id="$APP_ID"] floating enable
CONFIG
chmod 644 "$SWAY_DIR/config"

stop_wayland_session() {
    stop_session
    rm -rf "$SWAY_DIR"
}
trap stop_wayland_session EXIT

start_window_manager() {
    env -i PATH="$PATH" HOME="$SWAY_DIR" XDG_RUNTIME_DIR="$SWAY_DIR/runtime" \
        WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        "${as_compositor[@]}" sway -c "$SWAY_DIR/config" > "$SWAY_DIR/sway.log" 2>&1 &
    WM_PID=$!
    pids+=("$WM_PID")
}
stop_window_manager() { end_processes "$WM_PID"; }
# Once sway answers on its IPC socket, its display's socket is there too; the
# shell and the tools reach both by their full paths, in a runtime folder
# that is not the shell's.
window_manager_running() {
    local socket
    socket=$(compgen -G "$SWAY_DIR/runtime/sway-ipc.*.sock") || return 1
    SWAYSOCK=$socket swaymsg -t get_version > /dev/null 2>&1 || return 1
    export SWAYSOCK=$socket
    export WAYLAND_DISPLAY
    WAYLAND_DISPLAY=$(compgen -G "$SWAY_DIR/runtime/wayland-[0-9]" | head -n 1)
    export GDK_BACKEND=wayland
    read -r LAYOUT_WIDTH LAYOUT_HEIGHT < <(swaymsg -t get_outputs |
        jq -r '.[0].rect | "\(.width) \(.height)"')
}

# The shell's windows in the compositor's tree, as JSON lines: mapped, with
# the app's id. A hidden window is unmapped and leaves the tree.
app_windows_json() {
    swaymsg -t get_tree | jq -c --arg app "$APP_ID" '.. | objects | select(.app_id? == $app)'
}
app_windows() { app_windows_json | jq -r '.id'; }
# The main window: the one with the shell's title (the plain windows that
# pages open have their page's).
main_window_json() { app_windows_json | jq -c 'select(.name == "Orvane")' | head -n 1; }
main_window() { main_window_json | jq -r '.id'; }
# window_rect: the main window's place and size in the layout, "X Y WIDTH
# HEIGHT"; the compositor's rectangle is the window's own, without the
# shadows GTK draws around it.
window_rect() { main_window_json | jq -r '.rect | "\(.x) \(.y) \(.width) \(.height)"'; }
# Page coordinates are the window's own: no border to add.
window_border() { echo 0; }

# pointer STEP...: the mouse, one gesture at a time (see virtual_pointer.cpp
# for the steps), in the layout's coordinates.
pointer() { "$BUILD/tests/test-virtual-pointer" "$LAYOUT_WIDTH" "$LAYOUT_HEIGHT" "$@"; }
# at X Y: the layout position of a point of the main window's page.
at() {
    local x y _
    read -r x y _ < <(window_rect)
    echo $((x + $1)) $((y + $2))
}
click() { pointer move $(at "$1" "$2") click; }

# key KEYS...: presses keys, written as for xdotool ("ctrl+w", "F11"), in the
# main window once the compositor has given it the keyboard.
key() {
    local keys
    if ! wait_for "the window to take the focus" window_activated; then
        swaymsg -t get_tree | jq -c '.. | objects | select(.app_id?) | {id, app_id, name, focused}' >&2
        return 1
    fi
    for keys in "$@"; do wtype_keys "$keys"; done
}
window_activated() {
    local w
    w=$(main_window)
    [[ -n $w ]] || return 1
    [[ $(main_window_json | jq -r '.focused') == true ]] && return 0
    swaymsg "[con_id=$w] focus" > /dev/null 2>&1
    return 1
}
wtype_keys() {
    local parts modifier arguments=()
    IFS=+ read -ra parts <<< "$1"
    for modifier in "${parts[@]:0:${#parts[@]}-1}"; do arguments+=(-M "$modifier"); done
    arguments+=(-s 300 -k "${parts[-1]}")
    for modifier in "${parts[@]:0:${#parts[@]}-1}"; do arguments+=(-m "$modifier"); done
    wtype "${arguments[@]}"
}

# screenshot FILE: the main window as the compositor shows it, in the
# output's pixels.
screenshot() {
    local x y width height
    read -r x y width height < <(window_rect)
    grim -g "$x,$y ${width}x$height" "$1"
}
