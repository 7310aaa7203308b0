#!/usr/bin/env bash
# Runs the page tests. Without their npm package (playwright-core) it says
# which command installs it and reports a skip (exit 77) to ctest; where
# ORVANE_REQUIRE_WEB_TESTS is set, as in CI, the missing package fails them.
set -euo pipefail
cd "$(dirname "$0")"
if [[ ! -f node_modules/playwright-core/package.json ]]; then
    missing="playwright-core is not installed; (cd tests/web && npm ci) installs it"
    if [[ -n ${ORVANE_REQUIRE_WEB_TESTS:-} ]]; then
        echo "web: failed: $missing"
        exit 1
    fi
    echo "web: skipped: $missing"
    exit 77
fi
exec node --test
