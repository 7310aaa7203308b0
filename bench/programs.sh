# The programs the window benchmarks compare and what they measure of them,
# sourced by window.sh, soak.sh and restart.sh before they read their
# arguments; what measures runs once the session is up (tests/gui/session.sh:
# T, BUILD and the demo server on https://localhost:8443/).
URL=https://localhost:8443/

# read_arguments SCRIPT ARGUMENT...: the benchmarks' arguments,
# [--quick] BUILD_DIR [PAGE], into quick (1 or 0), BUILD and PAGE (/app or
# /article; /app unless given), or a usage line and status 2.
read_arguments() {
    local script=$1
    shift
    quick=0
    [[ ${1:-} != --quick ]] || quick=1
    if [[ $# -lt $((quick + 1)) || $# -gt $((quick + 2)) ]]; then
        echo "Usage: bench/$script [--quick] BUILD_DIR [PAGE]" >&2
        exit 2
    fi
    BUILD=$(cd "${@:quick+1:1}" && pwd)
    PAGE=${*:quick+2:1}
    PAGE=${PAGE:-/app}
    if [[ $PAGE != /app && $PAGE != /article ]]; then
        echo "bench/$script: the page is /app or /article, not $PAGE" >&2
        exit 2
    fi
}

# launch PROGRAM [ARGUMENT...]: becomes the program (the shell: $PROGRAM,
# the build's unless the benchmark installed one). The shell takes links
# of its scheme, the bare window `--echo` before its address; chromium's
# arguments go after its own, and its address is the first.
launch() {
    local program=$1
    shift
    case $program in
        shell) exec "$PROGRAM" "$@" ;;
        webview)
            local options=()
            [[ ${1:-} != --echo ]] || { options=(--echo); shift; }
            exec "$BUILD/bench/webview" "${options[@]}" "${1:-$URL}" "$BUILD/demo-tls/cert.pem"
            ;;
        # Its own profile; the flags a root session and the demo's
        # self-made certificate need, and the shell's window size.
        chromium)
            local sandbox=()
            [[ $(id -u) -ne 0 ]] || sandbox=(--no-sandbox)
            exec chromium "${sandbox[@]}" --user-data-dir="$T/chromium" --no-first-run \
                --no-default-browser-check --password-store=basic --ignore-certificate-errors \
                --window-size=1280,800 --app="${1:-$URL}"
            ;;
    esac
}

# start_launch PROGRAM TAG [ARGUMENT...]: starts the program in the
# background, tagged (with the script's process number too, so that no
# other run of a benchmark on the machine shares the tag); sets root to its
# process.
start_launch() {
    local program=$1 tag=$2
    shift 2
    (
        export ORVANE_BENCH_RUN=$tag.$$
        launch "$program" "$@"
    ) > /dev/null 2>> "$T/$program.err" &
    root=$!
    pids+=("$root")
}

# The processes of one launch: those that carry its tag in their
# environment, which every helper inherits even when it is started by
# another helper or left to init, and any descendant of the program that
# cleared its environment. Zombies hold nothing.
processes() {
    local tag=$1 root=$2
    {
        grep -lzx "ORVANE_BENCH_RUN=$tag.$$" /proc/[0-9]*/environ 2> /dev/null | cut -d/ -f3 || true
        local ps=($root) p
        while ((${#ps[@]})); do
            p=${ps[0]}
            ps=("${ps[@]:1}")
            echo "$p"
            ps+=($(cat /proc/"$p"/task/*/children 2> /dev/null || true))
        done
    } | sort -un | while read -r p; do
        if [[ $(awk '{ sub(/.*\) /, ""); print $1 }' "/proc/$p/stat" 2> /dev/null) =~ ^[^Z]$ ]]; then
            echo "$p"
        fi
    done
}

# end_launch TAG ROOT: ends the program, then whatever of it is left.
end_launch() {
    local tag=$1 root=$2 now
    kill -TERM "$root" 2> /dev/null || true
    wait "$root" 2> /dev/null || true
    for _ in $(seq 1 50); do
        now=($(processes "$tag" "$root"))
        ((${#now[@]})) || break
        kill -TERM "${now[@]}" 2> /dev/null || true
        sleep 0.1
    done
    now=($(processes "$tag" "$root"))
    ((${#now[@]} == 0)) || kill -KILL "${now[@]}" 2> /dev/null || true
}

# memory_kib PID...: "PSS PRIVATE" in KiB, summed over the processes. PSS
# shares each page among all the processes that map it, so a program's falls
# while other programs on the machine map the same libraries; the private
# memory (Private_Clean and Private_Dirty) is the program's own whatever else
# runs.
memory_kib() {
    local p
    for p in "$@"; do
        awk '/^Pss:/ { pss = $2 } /^Private_(Clean|Dirty):/ { own += $2 }
             END { print pss + 0, own + 0 }' "/proc/$p/smaps_rollup" 2> /dev/null || true
    done | awk '{ pss += $1; own += $2 } END { printf "%d %d\n", pss, own }'
}
# Clock ticks a second, the unit of the processes' own counters in /proc.
HZ=$(getconf CLK_TCK)
# The CPU time of every live thread of the processes, as the scheduler
# counts it: one "TID NS" line each.
thread_cpu() {
    local t
    for t in $(printf '/proc/%s/task/* ' "$@"); do
        awk -v t="${t##*/}" '{ print t, $1 }' "$t/schedstat" 2> /dev/null || true
    done
}
# main_and_other_ns PID...: the CPU time, in ns as the scheduler counts it,
# of the processes' main threads, then of their other live threads.
main_and_other_ns() {
    local p t
    for p in "$@"; do
        for t in /proc/"$p"/task/[0-9]*; do
            [[ -r $t/schedstat ]] || continue
            awk -v main=$((${t##*/} == p)) '{ print main, $1 }' "$t/schedstat" 2> /dev/null || true
        done
    done | awk '{ sum[$1] += $2 } END { printf "%.0f %.0f\n", sum[1], sum[0] }'
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
