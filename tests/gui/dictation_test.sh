#!/usr/bin/env bash
# End-to-end: the dictation key typed into the real window under X11, with
# xdotool: the Fn key by default (put on a free key code of the virtual
# keyboard, as X11 never carries the real one), then the right Control key
# chosen in the member's settings file. Runs itself under Xvfb and a private
# D-Bus session.
set -euo pipefail
BUILD=${1:?usage: dictation_test.sh DEMO_BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
source "$(dirname "$0")/session.sh"
source "$(dirname "$0")/dictation_checks.sh"
start_session

# (awk reads all of xmodmap's list: ending early would end xmodmap with a
# broken pipe.)
fn_code=$(xmodmap -pke | awk 'NF == 3 && $2 > 8 && !found { print $2; found = 1 }')
xmodmap -e "keycode $fn_code = XF86Fn"

# Another program's window, to take the focus from the shell.
xmessage -name other-program "Another program" &
pids+=($!)
other_shown() { other=$(xdotool search --onlyvisible --classname other-program | head -n 1); [[ -n $other ]]; }
wait_for "the other program's window" other_shown

# Keys by their key codes: given a modifier's symbol, xdotool presses another
# key of that modifier along with it.
keycode_of() { xmodmap -pke | awk -v symbol="$1" '$4 == symbol && !found { print $2; found = 1 }'; }
key_down() { xdotool keydown "$(keycode_of "${KEYSYMS[$1]}")"; }
key_up() { xdotool keyup "$(keycode_of "${KEYSYMS[$1]}")"; }
other_active() { [[ $(xdotool getactivewindow 2> /dev/null) == "$other" ]] || { xdotool windowactivate "$other" 2> /dev/null; false; }; }
focus_elsewhere() { wait_for "the other program to take the focus" other_active; }
focus_shell() { wait_for "the window to take the focus" window_activated; }

run_with_each_key

end_window_checks "dictation test"
