#!/usr/bin/env bash
# Sets up what is missing, builds into build/ and runs every test through CTest; checks
# the format and lint of the changed C++ files (scripts/lint.sh); then builds the
# same tests with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and
# runs them there too; then builds the programs that test threads (the
# archive job's, the checks walk's) with ThreadSanitizer into build-tsan/ and runs them
# there. `./test.sh --quick` skips the sanitizer passes.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
# The time limits below only stop a hung test. A loaded two-core machine under the
# sanitizers runs the slowest tests (deep folder trees, whole-program runs) ten times
# slower than a quiet one, and must still pass.
test_limit=1800
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

build() {  # build DIR [cmake options...]
    local dir=$1; shift
    cmake -S . -B "$dir" -DBRISVANE_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --timeout "$test_limit"
}

# Release, as the package builds the program, with warnings as errors: GCC 12 raises some
# false warnings only at that optimisation, in the program and in the tests alike, and
# this build compiles both.
build build -DCMAKE_BUILD_TYPE=Release
# Format and lint of the changed C++ files (all of them in a fresh clone).
./scripts/lint.sh build
if [ "${1:-}" != "--quick" ]; then
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        build build-asan -DCMAKE_BUILD_TYPE=Debug -DBRISVANE_SANITIZE=address
    # The programs that run threads: the job and application tests, the checks walk (it reads
    # file heads on a pool), and the engine's deflate pool (its own tests and the archive
    # tests that write with it); Qt itself is not instrumented (see tests/tsan.supp).
    cmake -S . -B build-tsan -DBRISVANE_WERROR=ON -DBRISVANE_SANITIZE=thread >/dev/null
    cmake --build build-tsan -j "$jobs" --target job_tests app_tests checks_tests streams_tests ziparchive_tests
    tsan() {
        TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" TZ=Europe/Berlin \
            timeout $((2 * test_limit)) "$@" --gtest_brief=1
    }
    tsan build-tsan/tests/job/job_tests
    tsan build-tsan/tests/shell/app/app_tests
    # The 10,000-folder tree holds two files, both far below where the walk reads on its
    # threads, and takes minutes under the sanitizer.
    tsan build-tsan/tests/checks/checks_tests --gtest_filter=-NameWalkTest.DeepTreeIsWalkedWithoutRecursion
    tsan build-tsan/tests/streams/streams_tests --gtest_filter='DeflatePool.*'
    tsan build-tsan/tests/zip/archive/ziparchive_tests --gtest_filter='ArchiveDeflatePool.*'
fi
