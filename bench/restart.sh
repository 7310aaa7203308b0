#!/usr/bin/env bash
# The wait at an update's restart, against a cold start, on the same
# installed program and page under Xvfb:
#   restart  the link orvane://demo/update-restart sent to the running
#            shell, which its page answers at once with
#            "desktop:update-restart" (tools/demo-server/pages/bench.js) ->
#            the new process's page load report reaching the server; split
#            at the start of the new process;
#   cold     launch -> the page's load report.
# The build is installed into a prefix, and the release each restart goes
# into is that installed app folder itself, packed and signed with the demo
# build's update key for version 9.9.9: the shell started finds it on the
# demo feed at its first check and installs it, and once it says so to the
# page the feed offers nothing again, as it offers a cold start and the new
# process. The two take turns, five runs each after one warm-up run of each
# that counts for nothing; every run is printed first, then the medians and
# the ratio. Quick mode: one run of each, no warm-up.
#
# Usage: bench/restart.sh [--quick] BUILD_DIR [PAGE]
#   BUILD_DIR and PAGE as for bench/window.sh; the build needs
#   orvane-install-update and orvane-release too.
set -euo pipefail
source "$(dirname "$0")/programs.sh"
read_arguments restart.sh "$@"
source "$(dirname "$0")/../tests/gui/session.sh"
if ((quick)); then
    runs=1 warmup=0
else
    runs=5 warmup=1
fi

# ---- the installed program and its release
"$install_app" "$BUILD" --prefix "$T/prefix" > /dev/null
app=$T/prefix/lib/orvane
PROGRAM=$app/orvane
version=9.9.9
# As the demo feed serves a release folder: latest.json, and the files it
# names under files/.
archive=$T/release/files/orvane-$version.tar.gz
mkdir -p "$T/release/files"
"$BUILD/orvane-release" pack "$app" "$archive" > /dev/null
"$BUILD/orvane-release" sign --secret "$BUILD/demo-tls/update.key" --version "$version" "$archive" > /dev/null
"$BUILD/orvane-release" manifest --version "$version" --notes "The same program again" \
    --platform "linux-x86_64-app=${URL}releases/desktop/stable/files/orvane-$version.tar.gz,$archive.minisig" \
    > "$T/announcement.json"
start_session --release-dir "$T/release" --front-page "$PAGE"
echo "page: $PAGE; release: $(du -h "$archive" | cut -f1) archive"

loads() { report_count '"page":"https://localhost:8443/","kind":"load",.*"origin":"app"'; }
# wait_for_load COUNT: until there are more load reports than COUNT (60 s at
# most), looking every 10 ms; sets load_at (ns).
wait_for_load() {
    for _ in $(seq 1 6000); do
        [[ $(loads) -gt $1 ]] && break
        sleep 0.01
    done
    load_at=$(date +%s%N)
    if [[ $(loads) -le $1 ]]; then
        echo "FAIL: the page did not report in after 60 s" >&2
        tail -n 5 "$T/shell.err" >&2
        exit 1
    fi
}
# started_at PID: when the process started, in ns since the epoch (to the
# clock tick).
started_at() {
    local ticks uptime
    ticks=$(awk '{ sub(/.*\) /, ""); print $20 }' /proc/"$1"/stat)
    uptime=$(cut -d' ' -f1 /proc/uptime)
    awk -v now="$(date +%s%N)" -v up="$uptime" -v t="$ticks" -v hz="$HZ" \
        'BEGIN { printf "%.0f", now - up * 1e9 + t * 1e9 / hz }'
}

# restart TAG: sets restart_ms and spawn_ms (from the page's request to the
# new process's start).
restart() {
    local tag=$1 count old new at
    # Installed afresh: the update records the release it installed, and
    # the shell takes only a newer one.
    rm -rf "$T/prefix"
    "$install_app" "$BUILD" --prefix "$T/prefix" > /dev/null
    cp "$T/announcement.json" "$T/release/latest.json"
    count=$(report_count '"event":"desktop:update-ready"')
    start_launch shell "$tag"
    old=$root
    wait_for "the update" more_reports '"event":"desktop:update-ready"' "$count"
    rm "$T/release/latest.json"
    # The member reads the news before clicking.
    sleep 1
    count=$(loads)
    at=$(date +%s%N)
    gdbus call --session --dest app.orvane.Orvane --object-path /app/orvane/Orvane \
        --method org.gtk.Application.Open "['orvane://demo/update-restart']" '' '{}' > /dev/null
    wait_for_load "$count"
    restart_ms=$(((load_at - at) / 1000000))
    for new in $(processes "$tag" "$old"); do
        [[ $new == "$old" || $(cat /proc/"$new"/comm 2> /dev/null) != orvane ]] || break
    done
    spawn_ms=$((($(started_at "$new") - at) / 1000000))
    end_launch "$tag" "$new"
}
# cold TAG: sets cold_ms.
cold() {
    local tag=$1 count start
    count=$(loads)
    start=$(date +%s%N)
    start_launch shell "$tag"
    wait_for_load "$count"
    cold_ms=$(((load_at - start) / 1000000))
    end_launch "$tag" "$root"
}
restarts=() colds=() spawns=()
for run in $(seq $((1 - warmup)) "$runs"); do
    restart "restart-$run"
    cold "cold-$run"
    label=$( ((run < 1)) && echo warm-up || echo "run $run")
    printf '%-8s restart %5d ms (the new process started after %4d ms)  cold start %5d ms\n' \
        "$label" "$restart_ms" "$spawn_ms" "$cold_ms"
    if ((run >= 1)); then
        restarts+=("$restart_ms") colds+=("$cold_ms") spawns+=("$spawn_ms")
    fi
done
r=$(median <<< "${restarts[*]}")
c=$(median <<< "${colds[*]}")
s=$(median <<< "${spawns[*]}")
echo "median of $runs: restart $r ms (the new process started after $s ms), cold start $c ms"
echo "ratio restart / cold start: $(ratio "$r" "$c")"
