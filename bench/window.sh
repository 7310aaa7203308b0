#!/usr/bin/env bash
# The shell against the windows a member could open the app in instead, on
# the demo server's app page under Xvfb: a bare WebKitGTK window
# (bench/webview.cpp: the same engine and page, no shell) and, when it is
# installed, `chromium --app`. For each program:
#   load   launch -> the page's own load report reaching the server (sent by
#          its script at the end of the body, as DOMContentLoaded comes);
#   PSS    summed over every process of the program, helpers included,
#          5 s after that report;
#   idle   CPU time of those processes over the next 30 s.
# The programs take turns, five runs each after one warm-up run that counts
# for nothing (it fills the programs' website data and the disk cache, as a
# member's second launch finds them); each keeps its website data between
# runs. Every run is printed first, then the medians, then the ratios.
# Quick mode: one run, no warm-up, 1 s before the PSS and 2 s of idle.
#
# Usage: bench/window.sh [--quick] BUILD_DIR
#   BUILD_DIR: a demo build (cmake --preset demo) with ORVANE_BUILD_BENCHMARKS;
#   for figures that mean something, an optimised one:
#   cmake --preset demo -B build/bench-demo -DORVANE_BUILD_BENCHMARKS=ON \
#       -DCMAKE_CXX_FLAGS_DEBUG="-O3 -DNDEBUG" -DORVANE_WERROR=OFF
set -euo pipefail
quick=0
[[ ${1:-} != --quick ]] || quick=1
if [[ $# -ne $((quick + 1)) ]]; then
    echo "Usage: bench/window.sh [--quick] BUILD_DIR" >&2
    exit 2
fi
BUILD=$(cd "${!#}" && pwd)
# Under Xvfb and a private D-Bus session from here on (the script runs
# itself again with the same arguments), with the demo server, a window
# manager and a tray host.
source "$(dirname "$0")/../tests/gui/session.sh"
URL=https://localhost:8443/
if ((quick)); then
    runs=1 warmup=0 settle=1 idle=2
else
    runs=5 warmup=1 settle=5 idle=30
fi
start_session

programs=(shell webview)
if command -v chromium > /dev/null; then
    programs+=(chromium)
fi
# launch PROGRAM: becomes the program.
launch() {
    case $1 in
        shell) exec "$BUILD/orvane" ;;
        webview) exec "$BUILD/bench/webview" "$URL" "$BUILD/demo-tls/cert.pem" ;;
        # Its own profile; the flags a root session and the demo's
        # self-made certificate need, and the shell's window size.
        chromium)
            local sandbox=()
            [[ $(id -u) -ne 0 ]] || sandbox=(--no-sandbox)
            exec chromium "${sandbox[@]}" --user-data-dir="$T/chromium" --no-first-run \
                --no-default-browser-check --password-store=basic --ignore-certificate-errors \
                --window-size=1280,800 --app="$URL"
            ;;
    esac
}

# The processes of one launch: those that carry its tag in their
# environment, which every helper inherits even when it is started by
# another helper or left to init, and any descendant of the program that
# cleared its environment. Zombies hold nothing.
processes() {
    local tag=$1 root=$2
    {
        grep -lzx "ORVANE_BENCH_RUN=$tag" /proc/[0-9]*/environ 2> /dev/null | cut -d/ -f3 || true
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
pss_kib() {
    local p total=0 v
    for p in "$@"; do
        v=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2> /dev/null) || v=0
        total=$((total + ${v:-0}))
    done
    echo "$total"
}
# utime + stime in clock ticks, one "PID TICKS" line per process.
cpu_ticks() {
    local p
    for p in "$@"; do
        awk -v p="$p" '{ sub(/.*\) /, ""); print p, $12 + $13 }' "/proc/$p/stat" 2> /dev/null || true
    done
}
HZ=$(getconf CLK_TCK)
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
app_loads() { report_count '"page":"https://localhost:8443/","kind":"load",.*"origin":"app"'; }

# measure PROGRAM TAG: one launch; sets load_ms, pss, cpu_ms.
measure() {
    local program=$1 tag=$2 loads start end root
    loads=$(app_loads)
    start=$(date +%s%N)
    (
        export ORVANE_BENCH_RUN=$tag
        launch "$program"
    ) > /dev/null 2>> "$T/$program.err" &
    root=$!
    pids+=("$root")
    for _ in $(seq 1 6000); do
        [[ $(app_loads) -gt $loads ]] && break
        sleep 0.01
    done
    end=$(date +%s%N)
    if [[ $(app_loads) -le $loads ]]; then
        echo "FAIL: $program: the page did not report in after 60 s" >&2
        tail -n 5 "$T/$program.err" >&2
        exit 1
    fi
    load_ms=$(((end - start) / 1000000))
    sleep "$settle"
    local now
    now=($(processes "$tag" "$root"))
    pss=$(pss_kib "${now[@]}")
    local before
    before=$(cpu_ticks $(processes "$tag" "$root"))
    sleep "$idle"
    cpu_ms=$(
        { echo "$before" | sed 's/^/0 /'; cpu_ticks $(processes "$tag" "$root") | sed 's/^/1 /'; } |
            awk -v hz="$HZ" '$1 == 0 { t0[$2] = $3 } $1 == 1 { sum += $3 - t0[$2] }
                             END { printf "%d", sum * 1000 / hz }'
    )
    procs=${#now[@]}
    # Ends the program, then whatever of it is left.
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

declare -A loads_ms pss_all cpu_all
for run in $(seq $((1 - warmup)) "$runs"); do
    for program in "${programs[@]}"; do
        measure "$program" "$program-$run"
        if ((run < 1)); then
            printf 'warm-up  %-8s  load %5d ms  PSS %7s MiB  idle CPU %5d ms  (%d processes)\n' \
                "$program" "$load_ms" "$(mib "$pss")" "$cpu_ms" "$procs"
            continue
        fi
        loads_ms[$program]+="$load_ms " pss_all[$program]+="$pss " cpu_all[$program]+="$cpu_ms "
        printf 'run %d    %-8s  load %5d ms  PSS %7s MiB  idle CPU %5d ms  (%d processes)\n' \
            "$run" "$program" "$load_ms" "$(mib "$pss")" "$cpu_ms" "$procs"
    done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
declare -A load pss_med cpu
for program in "${programs[@]}"; do
    load[$program]=$(median <<< "${loads_ms[$program]}")
    pss_med[$program]=$(median <<< "${pss_all[$program]}")
    cpu[$program]=$(median <<< "${cpu_all[$program]}")
    printf 'median of %d  %-8s  load %5d ms  PSS %7s MiB  idle CPU %5d ms over %d s\n' "$runs" \
        "$program" "${load[$program]}" "$(mib "${pss_med[$program]}")" \
        "${cpu[$program]}" "$idle"
done
for other in "${programs[@]:1}"; do
    echo "ratio shell / $other: load $(ratio "${load[shell]}" "${load[$other]}")," \
        "PSS $(ratio "${pss_med[shell]}" "${pss_med[$other]}")," \
        "idle CPU $(ratio "${cpu[shell]}" "${cpu[$other]}")"
done
