#!/usr/bin/env bash
# End-to-end: the dictation key typed into the real window under Wayland,
# through the compositor's virtual keyboard (wtype): the Fn key by default,
# then the right Control key chosen in the member's settings file. wtype
# types keys by their symbols, on key codes of a keymap of its own: the Fn
# key arrives as XF86Fn, not as the code of the real key. Another program's
# window takes the focus from the shell.
set -euo pipefail
BUILD=${1:?usage: wayland_dictation_test.sh DEMO_BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
source "$(dirname "$0")/wayland_session.sh"
source "$(dirname "$0")/dictation_checks.sh"
start_session

"$BUILD/tests/test-other-window" > "$T/other.log" 2>&1 &
pids+=($!)
other_shown() { [[ -n $(swaymsg -t get_tree | jq '.. | objects | select(.app_id? == "other-program")') ]]; }
wait_for "the other program's window" other_shown

focus_elsewhere() { swaymsg '[app_id=other-program] focus' > /dev/null; }
focus_shell() { swaymsg "[con_id=$(main_window)] focus" > /dev/null; }
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
# A case's steps in one run of wtype. Each run makes a new virtual keyboard,
# whose keymap numbers the keys in the order it first types them: keys of
# separate runs would share key codes, and the web view takes a key pressed
# on the code of one whose release it never saw (the dictation key released
# in the other window) for a repeat. The focus moves in the middle of a
# pause of a second in the typing, the keys before it already with the
# compositor and the keys after it still to come.
type_steps() {
    local step arguments=(-s 300) at=300 moves=() move when where start
    for step; do
        case $step in
            +*) arguments+=(-P "${KEYSYMS[${step#+}]}") ;;
            -*) arguments+=(-p "${KEYSYMS[${step#-}]}") ;;
            hold) arguments+=(-s 1200) at=$((at + 1200)) ;;
            away | back) arguments+=(-s 1000) moves+=("$((at + 500)) $step") at=$((at + 1000)) ;;
        esac
    done
    start=$(now_ms)
    wtype "${arguments[@]}" &
    local typing=$!
    for move in "${moves[@]}"; do
        read -r when where <<< "$move"
        sleep "$(awk -v ms=$((start + when - $(now_ms))) 'BEGIN { print (ms > 0 ? ms : 0) / 1000 }')"
        case $where in
            away) focus_elsewhere ;;
            back) focus_shell ;;
        esac
    done
    wait "$typing"
}

run_with_each_key

end_window_checks "wayland dictation test"
