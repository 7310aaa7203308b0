#!/usr/bin/env bash
# The shell against the windows a member could open the app in instead, on
# a page of the demo server under Xvfb: a bare WebKitGTK window
# (bench/webview.cpp: the same engine and page, no shell) and, when it is
# installed, `chromium --app`. For each program:
#   load   launch -> the page's own load report reaching the server (sent by
#          its script at the end of the body, as DOMContentLoaded comes);
#   PSS    summed over every process of the program, helpers included,
#          5 s after that report, and beside it their private memory (which
#          other programs mapping the same libraries leave as it is);
#   idle   CPU time of those processes' threads over the next 30 s, as the
#          scheduler counts it (to the microsecond; the processes' own
#          counters tick in 10 ms, about what a program idles in 10 s).
# The programs take turns, five runs each after one warm-up run that counts
# for nothing (it fills the programs' website data and the disk cache, as a
# member's second launch finds them); each keeps its website data between
# runs. Every run is printed first, then the medians, then the ratios.
# Then the bridge's round trip, the shell and the bare window in turns, five
# launches each: the page times 3,000 calls one after another (after 300
# that count for nothing), app.getName() in the shell, the bare window's
# echo of a message (webview --echo) in the other, and prints p50 and p99;
# the shell's page also times the same request handed to the bridge's
# forwarder straight, without the page API. With each, where a call's time
# goes: the page script's own part, from the call to its return with the
# message posted (the mean: the page's clock steps by tens of microseconds);
# and the CPU time a call costs the main thread of the program's own process
# (the message read and answered) and its other threads (the message's way
# in and out), and the same of the web process (the page script, then the
# answer run in the page and its promise settled; and the engine's threads
# that carry messages), whatever remains of the round trip being the waits
# between them.
# Quick mode: one run, no warm-up, 1 s before the PSS and 2 s of idle; one
# launch each for the round trip.
#
# Usage: bench/window.sh [--quick] BUILD_DIR [PAGE]
#   BUILD_DIR: a demo build (cmake --preset demo) with ORVANE_BUILD_BENCHMARKS;
#   for figures that mean something, an optimised one:
#   cmake --preset demo -B build/bench-demo -DORVANE_BUILD_BENCHMARKS=ON \
#       -DCMAKE_CXX_FLAGS_DEBUG="-O3 -DNDEBUG" -DORVANE_WERROR=OFF
#   PAGE: the app's page at https://localhost:8443/, as the demo server's
#   --front-page takes it: /app (the demo workspace, the default) or /article
#   (a long read of text and pictures, no sidebar).
set -euo pipefail
source "$(dirname "$0")/programs.sh"
read_arguments window.sh "$@"
# Under Xvfb and a private D-Bus session from here on (the script runs
# itself again with the same arguments), with the demo server, a window
# manager and a tray host.
source "$(dirname "$0")/../tests/gui/session.sh"
if ((quick)); then
    runs=1 warmup=0 settle=1 idle=2
else
    runs=5 warmup=1 settle=5 idle=30
fi
start_session --front-page "$PAGE"
echo "page: $PAGE"

programs=(shell webview)
if command -v chromium > /dev/null; then
    programs+=(chromium)
fi
app_loads() { report_count '"page":"https://localhost:8443/","kind":"load",.*"origin":"app"'; }

# measure PROGRAM TAG: one launch; sets load_ms, pss, private, cpu_ms.
measure() {
    local program=$1 tag=$2 loads start end
    loads=$(app_loads)
    start=$(date +%s%N)
    start_launch "$program" "$tag"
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
    read -r pss private < <(memory_kib "${now[@]}")
    # Threads started meanwhile count from their start; those that ended
    # meanwhile (an idle program keeps its threads) are not counted.
    local before
    before=$(thread_cpu $(processes "$tag" "$root"))
    sleep "$idle"
    cpu_ms=$(
        { echo "$before" | sed 's/^/0 /'; thread_cpu $(processes "$tag" "$root") | sed 's/^/1 /'; } |
            awk '$1 == 0 { t0[$2] = $3 } $1 == 1 { sum += $3 - t0[$2] }
                 END { printf "%.1f", sum / 1e6 }'
    )
    procs=${#now[@]}
    end_launch "$tag" "$root"
}

declare -A loads_ms pss_all private_all cpu_all
for run in $(seq $((1 - warmup)) "$runs"); do
    for program in "${programs[@]}"; do
        measure "$program" "$program-$run"
        if ((run < 1)); then
            printf 'warm-up  %-8s  load %5d ms  PSS %7s MiB  private %7s MiB  idle CPU %6.1f ms  (%d processes)\n' \
                "$program" "$load_ms" "$(mib "$pss")" "$(mib "$private")" "$cpu_ms" "$procs"
            continue
        fi
        loads_ms[$program]+="$load_ms " pss_all[$program]+="$pss " private_all[$program]+="$private "
        cpu_all[$program]+="$cpu_ms "
        printf 'run %d    %-8s  load %5d ms  PSS %7s MiB  private %7s MiB  idle CPU %6.1f ms  (%d processes)\n' \
            "$run" "$program" "$load_ms" "$(mib "$pss")" "$(mib "$private")" "$cpu_ms" "$procs"
    done
done

# ---- the bridge's round trip
# round_trips PROGRAM TAG: one launch whose page times its calls; prints a
# line for each kind of call, and adds its p50 and p99 to those of the kind.
declare -A p50_all p99_all posting_all cpu_call
CALLS=3300  # timed and warm-up calls of each kind (bench.js)
round_trips() {
    local program=$1 tag=$2 calls kind started results line p50 p99 web before after
    started=$(report_count '"kind":"round-trips","detail":"started"')
    results=$(report_count '"kind":"round-trips","detail":\{')
    case $program in
        shell)
            start_launch shell "$tag" orvane://demo/bridge-round-trip
            calls=(app.getName forwarded)
            ;;
        webview)
            start_launch webview "$tag" --echo "${URL}?bridge-round-trip"
            calls=(echo)
            ;;
    esac
    wait_for "the $program page's round trips" more_reports '"kind":"round-trips","detail":"started"' "$started"
    web=($(for p in $(processes "$tag" "$root"); do
        [[ $(cat /proc/"$p"/comm 2> /dev/null) == WebKitWebProces* ]] && echo "$p"
    done))
    before=($(main_and_other_ns "$root") $(main_and_other_ns "${web[@]}"))
    for kind in "${calls[@]}"; do
        results=$((results + 1))
        wait_for "the $program page's $kind times" more_reports '"kind":"round-trips","detail":\{' $((results - 1))
        after=($(main_and_other_ns "$root") $(main_and_other_ns "${web[@]}"))
        line=$(grep -E '^report .*"kind":"round-trips","detail":\{' "$REPORTS" | sed -n "${results}p")
        p50=$(sed -E 's/.*"p50":([0-9.e+-]+).*/\1/' <<< "$line")
        p99=$(sed -E 's/.*"p99":([0-9.e+-]+).*/\1/' <<< "$line")
        posting=$(sed -E 's/.*"posting":([0-9.e+-]+).*/\1/' <<< "$line")
        p50_all[$kind]+="$p50 " p99_all[$kind]+="$p99 " posting_all[$kind]+="$posting "
        for i in 0 1 2 3; do
            cpu_call[$kind.$i]+="$(((after[i] - before[i]) / 1000 / CALLS)) "
        done
        printf 'round trip  run %d  %-8s  %-12s p50 %6.3f ms  p99 %6.3f ms  page script to posting %4.0f µs;' \
            "$run" "$program" "$kind" "$p50" "$p99" "$(awk -v ms="$posting" 'BEGIN { print ms * 1000 }')"
        printf ' CPU a call: own process main thread %4d µs, other threads %4d µs; web process main thread %4d µs, other threads %4d µs\n' \
            $(((after[0] - before[0]) / 1000 / CALLS)) $(((after[1] - before[1]) / 1000 / CALLS)) \
            $(((after[2] - before[2]) / 1000 / CALLS)) $(((after[3] - before[3]) / 1000 / CALLS))
        before=("${after[@]}")
    done
    end_launch "$tag" "$root"
}
# On the round-trips page, whose clock counts tens of microseconds.
stop_demo_server
start_demo_server --front-page /round-trips
for run in $(seq 1 "$runs"); do
    round_trips shell "shell-round-trips-$run"
    round_trips webview "webview-round-trips-$run"
done

declare -A load pss_med private_med cpu p50 p99
for program in "${programs[@]}"; do
    load[$program]=$(median <<< "${loads_ms[$program]}")
    pss_med[$program]=$(median <<< "${pss_all[$program]}")
    private_med[$program]=$(median <<< "${private_all[$program]}")
    cpu[$program]=$(median <<< "${cpu_all[$program]}")
    printf 'median of %d  %-8s  load %5d ms  PSS %7s MiB  private %7s MiB  idle CPU %6.1f ms over %d s\n' \
        "$runs" "$program" "${load[$program]}" "$(mib "${pss_med[$program]}")" \
        "$(mib "${private_med[$program]}")" "${cpu[$program]}" "$idle"
done
for kind in app.getName forwarded echo; do
    p50[$kind]=$(median <<< "${p50_all[$kind]}")
    p99[$kind]=$(median <<< "${p99_all[$kind]}")
    printf 'median of %d  round trip %-12s p50 %6.3f ms  p99 %6.3f ms  page script to posting %4.0f µs;' \
        "$runs" "$kind" "${p50[$kind]}" "${p99[$kind]}" \
        "$(median <<< "${posting_all[$kind]}" | awk '{ print $1 * 1000 }')"
    printf ' CPU a call: own process main thread %4d µs, other threads %4d µs; web process main thread %4d µs, other threads %4d µs\n' \
        $(for i in 0 1 2 3; do median <<< "${cpu_call[$kind.$i]}"; done)
done
for other in "${programs[@]:1}"; do
    echo "ratio shell / $other: load $(ratio "${load[shell]}" "${load[$other]}")," \
        "PSS $(ratio "${pss_med[shell]}" "${pss_med[$other]}")," \
        "private $(ratio "${private_med[shell]}" "${private_med[$other]}")," \
        "idle CPU $(ratio "${cpu[shell]}" "${cpu[$other]}")"
done
echo "ratio app.getName / echo: round trip p50 $(ratio "${p50[app.getName]}" "${p50[echo]}")," \
    "p99 $(ratio "${p99[app.getName]}" "${p99[echo]}")"
