#!/usr/bin/env bash
# Sets up what is missing, builds, and starts Brisvane with the given files and folders
# (each one arrives as an opened document).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
cmake -S . -B build >/dev/null
# The program alone: the tests are test.sh's business.
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target brisvane
if [ ! -x build/shell/brisvane ]; then
    echo "run.sh: the build made no program at build/shell/brisvane" >&2
    exit 1
fi
exec build/shell/brisvane "$@"
