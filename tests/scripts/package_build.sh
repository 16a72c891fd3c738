#!/usr/bin/env bash
# The package's build: configured with the tests off, it holds only what `cmake --install`
# installs (the program), so `cpack` after building it builds nothing else.
#   package_build.sh SOURCE_DIR GENERATOR
set -euo pipefail
source_dir=$1
generator=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
cmake -S "$source_dir" -B "$work/build" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DBRISVANE_BUILD_TESTS=OFF \
    >"$work/configure.log" 2>&1 || {
    cat "$work/configure.log"
    fail "configuring without tests"
}
cmake --build "$work/build" --target help >"$work/targets.txt" 2>&1 || fail "listing the targets"
grep -qw brisvane "$work/targets.txt" || fail "no program target"
if grep -E '_tests|bench|testsupport|drop_window_demo' "$work/targets.txt"; then
    fail "the package's build holds tests or benchmarks"
fi
echo "package build: only the program"
