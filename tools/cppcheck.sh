#!/usr/bin/env bash
# Runs the static checker over every C++ folder of the repository, with the
# include folders their files use. It reads the build settings header that
# configuring the dev preset writes, so run `cmake --preset dev` first.
# A false finding is silenced only inline (`// cppcheck-suppress <id>`), with
# a line above it that says why it is false.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -f build/dev/generated/config/build_settings.hpp ]]; then
    echo "cppcheck.sh: build/dev is not configured; run cmake --preset dev first" >&2
    exit 2
fi
exec cppcheck --quiet --std=c++20 --language=c++ --enable=warning,performance,portability \
    --library=googletest --inline-suppr --error-exitcode=1 \
    -I src -I build/dev/generated -I tests/support -I tools/release src tools tests bench fuzz
