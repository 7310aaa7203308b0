#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds and runs every test:
# - first the format check and the static checker over every C++ folder,
#   which fail fast;
# - the debug build: core, headless, network, interop and page tests;
# - a whole release, as a publisher makes it with tools/release/publish on a
#   key made on the spot: the release build's update archive, signed, its
#   feed, and the Debian package of its package-managed build;
# - the demo build (pointed at the local demo server), with the sanitizers:
#   the real shell in a real window under Xvfb and under a headless Wayland
#   compositor (the demo's next release made with the same command), the
#   release checked as the shell and a member's system take it, and the
#   benchmarks once in their quick mode;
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
# Configuring writes the build settings header the checker reads.
cmake --preset dev
./tools/cppcheck.sh

cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

keys=$(mktemp -d)
trap 'rm -rf "$keys"' EXIT
build/dev/orvane-release keygen --public "$keys/release.pub" --secret "$keys/release.key"
version=$(sed -n 's/^project(orvane VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
# A published file is never replaced: the folder is made anew.
rm -rf build/published
CMAKE_BUILD_PARALLEL_LEVEL=$jobs tools/release/publish "$version" "$keys/release.key" build/published

cmake --preset demo -B build/demo-sanitized -DORVANE_SANITIZE=ON -DORVANE_BUILD_BENCHMARKS=ON
cmake --build build/demo-sanitized -j "$jobs" --target orvane orvane-install-update orvane-demo-server \
    orvane-release test-desktop-services bus_delays test-virtual-pointer test-other-window bench-webview bench-summary
ctest --test-dir build/demo-sanitized -L 'gui|wayland' --output-on-failure
timeout 300 tests/release/publish_test.sh build/published "$version" "$keys/release.pub" build/demo-sanitized .
timeout 300 tests/release/package_test.sh "build/published/files/orvane_${version}_$(dpkg --print-architecture).deb" \
    build/demo-sanitized build/demo-sanitized/package-offline.png
bench/quick.sh build/demo-sanitized

cmake --preset asan
cmake --build --preset asan -j "$jobs" --target orvane orvane-install-update unit_tests headless_tests \
    updates_network_tests updates_interop_tests orvane-release rename_faults
ctest --preset asan -j "$jobs" -L 'unit|headless|network|interop'

cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
./fuzz/run.sh build/fuzz 20
