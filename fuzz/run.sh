#!/usr/bin/env bash
# Runs fuzz targets of a fuzz build, one after another, each for SECONDS on
# its seeds (fuzz/corpus/<target>; the archive target's are also written by
# archive-seeds.sh). Fails when a target crashes, trips a sanitizer, breaks
# one of its properties or takes longer than 10 s on one input; the input is
# kept in BUILD/crashes/. What the runs learn goes to a scratch folder, so
# the checkout stays as it was. Without TARGETs it runs every target the
# build has (the list fuzz/CMakeLists.txt writes to BUILD/fuzz/targets).
#
#   fuzz/run.sh BUILD SECONDS [TARGET...]     e.g. fuzz/run.sh build/fuzz 600 url
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
seconds=$2
shift 2
targets=("$@")
if ((${#targets[@]} == 0)); then
    mapfile -t targets < "$build/fuzz/targets"
fi
for target in "${targets[@]}"; do
    if ! grep -qx -- "$target" "$build/fuzz/targets"; then
        echo "$target is not a fuzz target of $build: $(paste -sd ' ' "$build/fuzz/targets")"
        exit 2
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
crashes="$build/crashes"
mkdir -p "$crashes"

failed=()
for target in "${targets[@]}"; do
    seeds=()
    [[ -d "$here/corpus/$target" ]] && seeds+=("$here/corpus/$target")
    if [[ $target == archive ]]; then
        "$here/archive-seeds.sh" "$work/archive-seeds"
        seeds+=("$work/archive-seeds")
    fi
    mkdir "$work/$target"
    log="$work/$target.log"
    if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$crashes/$target-" "$work/$target" "${seeds[@]}" > "$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        reached=$(grep -Eo 'ft: [0-9]+ corp: [0-9]+' "$log" | tail -n 1)
        echo "$target: ${seconds} s, $runs inputs, $reached"
    else
        tail -n 60 "$log"
        echo "$target: FAILED, input kept in $crashes/"
        failed+=("$target")
    fi
done
if ((${#failed[@]})); then
    echo "Fuzz targets that failed: ${failed[*]}"
    exit 1
fi
