#!/usr/bin/env bash
# Start-up time and memory of the real shell against the demo server, the
# median of five runs: time from launching the program to the app page's
# first report reaching the server (page loaded, bridge answered), and the
# peak resident memory of the shell's process and of the web engine's
# processes it started.
# Usage: bench/startup.sh [BUILD_DIR]   (a demo build; default build/demo)
set -euo pipefail
BUILD=${1:-build/demo}
BUILD=$(cd "$BUILD" && pwd)
source "$(dirname "$0")/../tests/gui/session.sh"
start_session

peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status" 2> /dev/null || echo 0; }
children() { ps -o pid= --ppid "$1" | tr -d ' '; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

times=() ui=() web=() network=()
for run in 1 2 3 4 5; do
    rm -rf "$XDG_DATA_HOME/app.orvane.Orvane" "$XDG_CACHE_HOME/app.orvane.Orvane"
    loads=$(report_count '"kind":"load",.*"origin":"app"')
    start=$(date +%s%N)
    start_shell
    until [[ $(report_count '"kind":"load",.*"origin":"app"') -gt $loads ]]; do sleep 0.01; done
    end=$(date +%s%N)
    sleep 2  # let the page settle before reading the peaks
    times+=($(((end - start) / 1000000)))
    ui+=($(peak_kib "$SHELL_PID"))
    w=0 n=0
    for child in $(children "$SHELL_PID"); do
        case $(cat "/proc/$child/comm" 2> /dev/null) in
            WebKitWebProces*) w=$(peak_kib "$child") ;;
            WebKitNetworkPr*) n=$(peak_kib "$child") ;;
        esac
    done
    web+=("$w") network+=("$n")
    kill -TERM "$SHELL_PID"
    wait "$SHELL_PID" || true
done
echo "start-up to first page report, ms:  $(printf '%s\n' "${times[@]}" | median)  (runs: ${times[*]})"
echo "peak RSS, shell process, MiB:       $(( $(printf '%s\n' "${ui[@]}" | median) / 1024 ))"
echo "peak RSS, web process, MiB:         $(( $(printf '%s\n' "${web[@]}" | median) / 1024 ))"
echo "peak RSS, network process, MiB:     $(( $(printf '%s\n' "${network[@]}" | median) / 1024 ))"
