#!/usr/bin/env bash
# Runs every benchmark once in quick mode against each build folder given,
# so that they keep working; nothing here judges a figure. Long use runs on
# the demo server's second page, so that both pages are loaded.
# Usage: bench/quick.sh BUILD_DIR...   (demo builds with ORVANE_BUILD_BENCHMARKS)
set -euo pipefail
if [[ $# -eq 0 ]]; then
    echo "Usage: bench/quick.sh BUILD_DIR..." >&2
    exit 2
fi
bench=$(dirname "$0")
for build in "$@"; do
    "$bench/window.sh" --quick "$build"
    "$bench/soak.sh" --quick "$build" /article
    "$bench/restart.sh" --quick "$build"
    "$bench/update.sh" --quick "$build"
    "$build/bench/summary" --quick
done
