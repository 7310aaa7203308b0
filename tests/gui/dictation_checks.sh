# The dictation key's cases, typed into the real window, for a window test in
# any session, sourced after session.sh. The demo page reports, in order,
# the states of "dictation:fn" it heard and every key it received.
#
# The session gives:
#   key_down KEY, key_up KEY  press or release a key where the keyboard focus
#                             is: KEY is "dictation" (the key under test),
#                             "a", "shift" or "ctrl" (the left Control key),
#                             whose symbol is KEYSYMS[KEY]
#   focus_elsewhere           give another program's window the focus
#   focus_shell               give the shell's window the focus again
# or, where keys cannot be typed one at a time, its own type_steps STEP...,
# defined after this file is sourced, in place of the one below, which types
# a case's steps with those.

# The symbols of the keys the cases type; the dictation key's is set by
# dictation_run.
declare -A KEYSYMS=([a]=a [shift]=Shift_L [ctrl]=Control_L)

# Each case: what it is, the steps, and the states the page hears. A step is
# +KEY (press), -KEY (release), "hold" (long enough for the keyboard to
# repeat the keys held), "away" (focus_elsewhere) or "back" (focus_shell).
DICTATION_CASES=(
    "the key alone|+dictation -dictation|down up"
    "the key with A typed twice|+dictation +a -a +a -a -dictation|down cancel cancel up"
    "the key with Shift pressed and released|+dictation +shift -shift -dictation|down cancel cancel up"
    "keys typed without the key|+a -a +shift -shift +ctrl +a -a -ctrl|"
    "the key held until it repeats|+dictation hold -dictation|down up"
    "the key released while another window has the focus, keys typed back here, then the key again|+dictation away -dictation back +a -a +dictation -dictation|down cancel down up"
)

# page_list KIND: the page's last report of its list KIND ("dictation" or
# "keys"), one entry a line. Each report carries the whole list so far; the
# page is the one that reported after line REPORTS_FROM of the reports.
REPORTS_FROM=0
page_list() {
    tail -n +$((REPORTS_FROM + 1)) "$REPORTS" | { grep -E "^report .*\"kind\":\"$1\"" || true; } |
        awk '{ print length, $0 }' | sort -n | tail -n 1 |
        sed -n 's/.*"detail":\["\(.*\)"\],"origin".*/\1/p' | sed 's/","/\n/g'
}
page_count() { page_list "$1" | { grep -c . || true; }; }
# The keys the page received, their repeats left out.
typed_count() { page_list keys | { grep -vc '^repeat ' || true; }; }

# run_dictation_case CASE: types the case's steps and checks what the page
# heard, and that every key typed in the window reached the page.
run_dictation_case() {
    local why steps expected heard_before typed_before typed=0 focused=1 step
    IFS='|' read -r why steps expected <<< "$1"
    heard_before=$(page_count dictation)
    typed_before=$(typed_count)
    for step in $steps; do
        case $step in
            [+-]*) typed=$((typed + focused)) ;;
            away) focused=0 ;;
            back) focused=1 ;;
        esac
    done
    type_steps $steps
    local wanted=$((heard_before + $(wc -w <<< "$expected")))
    arrived() { (($(page_count dictation) >= wanted && $(typed_count) >= typed_before + typed)); }
    for _ in $(seq 1 50); do arrived && break; sleep 0.1; done
    sleep 0.5  # anything sent beyond what is expected
    local heard
    heard=$(page_list dictation | tail -n +$((heard_before + 1)) | tr '\n' ' ')
    check "$why: the page hears \"${expected}\" (heard \"${heard% }\")" test "${heard% }" = "$expected"
    check "$why: the $typed presses and releases made in the window reached the page" \
        test "$(typed_count)" -eq $((typed_before + typed))
}

type_steps() {
    local step
    for step; do
        case $step in
            +*) key_down "${step#+}" ;;
            -*) key_up "${step#-}" ;;
            hold) sleep 1.2 ;;
            away) focus_elsewhere ;;
            back) focus_shell ;;
        esac
    done
}

# dictation_run KEYSYM: the cases, in a shell started afresh and given the
# focus, with KEYSYM as the dictation key.
dictation_run() {
    KEYSYMS[dictation]=$1
    REPORTS_FROM=$(wc -l < "$REPORTS")
    local listening c
    listening=$(report_count '"kind":"listening"')
    start_shell
    wait_for "the page to listen" more_reports '"kind":"listening"' "$listening"
    wait_for_window
    wait_for "the window to take the focus" window_activated
    for c in "${DICTATION_CASES[@]}"; do run_dictation_case "$c"; done
}

# The table with the default key, the Fn key, then with the right Control
# key chosen in the settings file, where Fn is an ordinary key.
run_with_each_key() {
    echo "- the Fn key, by default"
    dictation_run XF86Fn
    key ctrl+q
    wait_for "the shell to quit" shell_gone

    echo "- the right Control key, chosen in the settings file"
    mkdir -p "$XDG_CONFIG_HOME/app.orvane.Orvane"
    printf '# The key that starts dictation.\ndictation-key = right-ctrl\n' \
        > "$XDG_CONFIG_HOME/app.orvane.Orvane/settings.conf"
    dictation_run Control_R
    KEYSYMS[fn]=XF86Fn
    run_dictation_case "the Fn key, now an ordinary key|+fn -fn|"
    check "the settings file is taken without a word" \
        test -z "$(grep -i "settings" "$T/shell.err" || true)"
    key ctrl+q
    wait_for "the shell to quit" shell_gone
}
