#!/usr/bin/env bash
# Long use: the shell, then `chromium --app` when it is installed, each
# driven by the demo page itself (tools/demo-server/pages/bench.js, started
# by the link orvane://demo/soak in the shell and the address's ?soak in
# chromium). A cycle a second: an in-app navigation (a history push), a full
# load of the page every tenth cycle, a download every fiftieth; in the
# shell also ten app.getName() calls, an event.emit that comes back to the
# page, a tray summary that changes every cycle, and a notification every
# twentieth. Half-way through the demo server goes for 20 s and comes back,
# as the network does: loads fail meanwhile (the shell shows its offline
# page), and the page comes back by itself, or by a reload 30 s later.
#
# Every ten cycles, each time five cycles after the page's last full load
# (so that every reading finds the page at the same point of its work),
# the script reads every process of the program: PSS, private memory (what
# the program's processes alone hold; their PSS also falls and rises as
# other programs on the machine map the same libraries and stop), open file
# descriptors and threads, summed, printed as it goes. At the end: each
# process at the end of the warm-up (120 s) and at the end of the run (600 s
# later); each figure's growth over the run, from the median of its
# readings in the two minutes after the warm-up to the median of those in
# the last two minutes (the engines' caches and collectors fill and empty
# over a minute or so), with the range of all its readings after the
# warm-up, and the least and the greatest of the first half of those
# readings against those of the second half: the engine's caches hold a
# page's memory for a minute or two and let it go, so that PSS can saw
# between two levels a quarter apart, and two medians then compare the
# levels they fell on; the least and the greatest of each half show whether
# the levels themselves grow. Last, the shell's PSS at the end against
# chromium's, each the median of the last two minutes.
# Quick mode: 5 s of warm-up, 10 s of use and 3 s without the server, for
# each program, the growth taken between single readings; it judges
# nothing, as no mode does.
#
# Usage: bench/soak.sh [--quick] BUILD_DIR [PAGE]
#   BUILD_DIR and PAGE as for bench/window.sh.
set -euo pipefail
source "$(dirname "$0")/programs.sh"
read_arguments soak.sh "$@"
source "$(dirname "$0")/../tests/gui/session.sh"
if ((quick)); then
    warmup=5 use=10 outage=3 WINDOW=1
else
    # Two minutes of readings at each end: the engines' caches fill and
    # empty over a minute or so.
    warmup=120 use=600 outage=20 WINDOW=12
fi
start_session --front-page "$PAGE"
echo "page: $PAGE; $warmup s of warm-up, then $use s of use, the server gone for $outage s half-way"

programs=(shell)
if command -v chromium > /dev/null; then
    programs+=(chromium)
fi

# sample TAG: one line per process: "PID NAME PSS PRIVATE FDS THREADS"
# (PSS and private memory in KiB), the name with chromium's kind of helper
# (--type) after it.
sample() {
    local p name kind memory fds threads
    for p in $(processes "$1" "$root"); do
        name=$(cat /proc/"$p"/comm 2> /dev/null) || continue
        kind=$(tr '\0' ' ' < /proc/"$p"/cmdline 2> /dev/null | grep -oE -- '--type=[a-z-]+' |
            head -n 1 | cut -d= -f2 || true)
        [[ -z $kind ]] || name+=":$kind"
        memory=$(awk '/^Pss:/ { pss = $2 } /^Private_(Clean|Dirty):/ { own += $2 }
                      END { print pss + 0, own + 0 }' /proc/"$p"/smaps_rollup 2> /dev/null) ||
            continue
        fds=$(ls /proc/"$p"/fd 2> /dev/null | wc -l)
        threads=$(awk '/^Threads:/ { print $2 }' /proc/"$p"/status 2> /dev/null) || continue
        echo "$p ${name// /_} $memory $fds ${threads:-0}"
    done
}
cycles() { grep -E '^report .*"kind":"soak","detail":\{"cycle":' "$REPORTS" | tail -n 1 |
    sed -E 's/.*"cycle":([0-9]+).*/\1/'; }
# total FILE COLUMN: the column summed over a sample's processes.
total() { awk -v c="$2" '{ s += $c } END { printf "%d\n", s }' "$1"; }
# around COLUMN FILE...: the median of the samples' totals of the column.
around() {
    local column=$1 f
    shift
    for f in "$@"; do total "$f" "$column"; done | tr '\n' ' ' | median
}
# span COLUMN FILE...: the least and the greatest of the samples' totals.
span() {
    local column=$1 f
    shift
    for f in "$@"; do total "$f" "$column"; done | sort -n | sed -n '1p;$p' | tr '\n' ' ' |
        awk '{ printf "%d-%d", $1, $2 }'
}
table() {
    awk '{ printf "    %-24s PSS %7.1f MiB  private %7.1f MiB  %4d fds  %3d threads  (pid %d)\n",
                  $2, $3 / 1024, $4 / 1024, $5, $6, $1 }' "$1"
}

# A page that stays on its error page once the server is back (chromium
# tries no more) is reloaded by hand this long after, as a member would.
RELOAD_AFTER=30
reload() {
    local window
    window=$(xdotool search --onlyvisible --pid "$root" 2> /dev/null | tail -n 1) || return 0
    xdotool windowactivate --sync "$window" key F5 2> /dev/null || true
}

declare -A pss_end end_readings
soak() {
    local program=$1 tag=soak-$1 soaks start elapsed cycle next=5 n=0 samples=() at=() warm_index=
    # The server: up, then gone (at drop_at), then back (at back_at) until
    # the page reports a load again (returned).
    local server=up drop_at=$((warmup + use / 2)) back_at loads
    soaks=$(report_count '"kind":"soak"')
    case $program in
        shell) start_launch shell "$tag" orvane://demo/soak ;;
        chromium) start_launch chromium "$tag" "${URL}?soak" ;;
    esac
    wait_for "the $program page's first cycle" more_reports '"kind":"soak"' "$soaks"
    start=$(date +%s)
    while :; do
        elapsed=$(($(date +%s) - start))
        cycle=$(cycles)
        # A page that stopped for good ends the run at its time all the same.
        if ((cycle >= next)) || ((elapsed >= warmup + use + 60)); then
            sample "$tag" > "$T/sample.$program.$n"
            samples+=("$T/sample.$program.$n") at+=("$elapsed")
            printf '%-8s %4d s  cycle %4s  %2d processes  PSS %7s MiB  private %7s MiB  fds %4d  threads %4d\n' \
                "$program" "$elapsed" "$cycle" "$(wc -l < "$T/sample.$program.$n")" \
                "$(mib "$(total "$T/sample.$program.$n" 3)")" \
                "$(mib "$(total "$T/sample.$program.$n" 4)")" "$(total "$T/sample.$program.$n" 5)" \
                "$(total "$T/sample.$program.$n" 6)"
            if ((elapsed >= warmup)) && [[ -z $warm_index ]]; then
                warm_index=$n
            fi
            n=$((n + 1))
            next=$(((cycle / 10 + 1) * 10 + 5))
            ((elapsed < warmup + use)) || break
        fi
        case $server in
            up)
                if ((elapsed >= drop_at)); then
                    stop_demo_server
                    server=gone
                    echo "$program $elapsed s  the demo server is gone"
                fi
                ;;
            gone)
                if ((elapsed >= drop_at + outage)); then
                    loads=$(report_count '"kind":"load"')
                    start_demo_server --front-page "$PAGE"
                    server=back back_at=$(($(date +%s) - start))
                    echo "$program $back_at s  the demo server is back"
                fi
                ;;
            back | reloaded)
                if more_reports '"kind":"load"' "$loads"; then
                    echo "$program $elapsed s  the page is back, cycle $(cycles)"
                    server=returned
                elif [[ $server == back ]] && ((elapsed >= back_at + RELOAD_AFTER)); then
                    echo "$program $elapsed s  the page is not back: the member reloads it (F5)"
                    reload "$tag"
                    server=reloaded
                fi
                ;;
        esac
        sleep 0.25
    done
    # Each program finds the server as the first found it.
    [[ $server != gone ]] || start_demo_server --front-page "$PAGE"
    [[ $server != up ]] || echo "$program the run ended before the server went"
    local last=$((n - 1)) span_n=$((WINDOW < n - warm_index ? WINDOW : n - warm_index))
    local first=("${samples[@]:warm_index:span_n}")
    local final=("${samples[@]:n-span_n}")
    local after=("${samples[@]:warm_index}") half=$(((n - warm_index) / 2))
    local early=("${samples[@]:warm_index:half}") late=("${samples[@]:warm_index+half}")
    echo "$program at the end of the warm-up:"
    table "${samples[$warm_index]}"
    echo "$program at the end ($elapsed s):"
    table "${samples[$last]}"
    if [[ $program == shell ]]; then
        echo "shell: $(grep -c '^Could not load ' "$T/shell.err" || true) loads failed and were shown the offline page"
    fi
    pss_end[$program]=$(around 3 "${final[@]}") end_readings[$program]=$span_n
    growth+=("$program: growth over the run, from the median of the first $span_n readings after the warm-up (at ${at[warm_index]}-${at[warm_index + span_n - 1]} s) to the median of the last $span_n (at ${at[n - span_n]}-${at[last]} s); the least and the greatest of all ${#after[@]} readings after the warm-up; and the least and the greatest of the first half of them (at ${at[warm_index]}-${at[warm_index + half - 1]} s) against those of the second (at ${at[warm_index + half]}-${at[last]} s), which a figure that saws between two levels keeps while one that grows does not:"
        "$(growth_of PSS 3 MiB)" "$(growth_of private 4 MiB)" "$(growth_of fds 5)" "$(growth_of threads 6)")
    end_launch "$tag" "$root"
}
# growth_of NAME COLUMN [MiB]: one figure's growth from the readings "first"
# to the readings "final" of soak(), "from -> to, ratio"; the range of all
# the readings "after" the warm-up; and the least and the greatest of the
# readings "early" against those of the readings "late".
growth_of() {
    local a b lo hi lo2 hi2 unit=
    a=$(around "$2" "${first[@]}") b=$(around "$2" "${final[@]}")
    IFS=- read -r lo hi < <(span "$2" "${early[@]}") || true
    IFS=- read -r lo2 hi2 < <(span "$2" "${late[@]}") || true
    [[ ${3:-} != MiB ]] || unit=' MiB'
    printf '    %-8s %7s -> %7s%s  growth %s  least-greatest %s%s;  halves: least %s -> %s (%s), greatest %s -> %s (%s)' \
        "$1" "$(shown "$a")" "$(shown "$b")" "$unit" "$(ratio "$b" "$a")" \
        "$(span "$2" "${after[@]}" | awk -F- -v mib="$unit" '{ if (mib) printf "%.1f-%.1f", $1 / 1024, $2 / 1024; else print }')" \
        "$unit" "$(shown "$lo")" "$(shown "$lo2")" "$(ratio "$lo2" "$lo")" "$(shown "$hi")" \
        "$(shown "$hi2")" "$(ratio "$hi2" "$hi")"
}
# shown KIB_OR_COUNT: in MiB for memory (growth_of's unit), as it is otherwise.
shown() { if [[ -n $unit ]]; then mib "$1"; else echo "$1"; fi; }

growth=()
for program in "${programs[@]}"; do
    soak "$program"
done
printf '%s\n' "${growth[@]}"
if [[ -n ${pss_end[chromium]:-} ]]; then
    echo "ratio shell / chromium: PSS at the end $(ratio "${pss_end[shell]}" "${pss_end[chromium]}")" \
        "(the median of the shell's last ${end_readings[shell]} readings," \
        "$(mib "${pss_end[shell]}") MiB, against chromium's last ${end_readings[chromium]}, $(mib "${pss_end[chromium]}") MiB)"
fi
