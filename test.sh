#!/usr/bin/env bash
# Sets up what is missing, builds into build/ and runs every test through CTest; then
# builds the same tests with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs them there too. `./test.sh --quick` skips the sanitizer pass.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

build() {  # build DIR [cmake options...]
    local dir=$1; shift
    cmake -S . -B "$dir" -DBRISVANE_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --timeout 300
}

build build
if [ "${1:-}" != "--quick" ]; then
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        build build-asan -DCMAKE_BUILD_TYPE=Debug -DBRISVANE_SANITIZE=address
fi
