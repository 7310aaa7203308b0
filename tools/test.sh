#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds and runs every test:
# - first the format check and the static checker, which fail fast;
# - the debug build: core, headless, network, interop and page tests;
# - the release build, as a user or packager makes it, with an update key
#   made on the spot;
# - the demo build (pointed at the local demo server), with the sanitizers:
#   the real shell in a real window under Xvfb, and the benchmarks once in
#   their quick mode;
# - every suite but the window and page tests again under AddressSanitizer
#   and UndefinedBehaviorSanitizer;
# - the fuzz targets, each for 20 s on its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
(cd tests/web && npm ci --no-audit --no-fund)
# Here a page test that cannot run fails instead of reporting a skip.
export ORVANE_REQUIRE_WEB_TESTS=1
jobs=$(nproc)

git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror
cppcheck --quiet --std=c++20 --language=c++ --enable=warning,performance,portability \
    --error-exitcode=1 -I src src

cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

keys=$(mktemp -d)
trap 'rm -rf "$keys"' EXIT
build/dev/orvane-release keygen --public "$keys/release.pub" --secret "$keys/release.key"
ORVANE_UPDATE_PUBKEY="$(build/dev/orvane-release pubkey "$keys/release.pub")" cmake --preset release
cmake --build --preset release -j "$jobs" --target orvane

cmake --preset demo -B build/demo-sanitized -DORVANE_SANITIZE=ON -DORVANE_BUILD_BENCHMARKS=ON
cmake --build build/demo-sanitized -j "$jobs" --target orvane orvane-install-update orvane-demo-server \
    orvane-release test-desktop-services bus_delays bench-webview bench-summary
ctest --test-dir build/demo-sanitized -L gui --output-on-failure
bench/quick.sh build/demo-sanitized

cmake --preset asan
cmake --build --preset asan -j "$jobs" --target orvane orvane-install-update unit_tests headless_tests \
    updates_network_tests updates_interop_tests orvane-release rename_faults
ctest --preset asan -j "$jobs" -L 'unit|headless|network|interop'

cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
./fuzz/run.sh build/fuzz 20
