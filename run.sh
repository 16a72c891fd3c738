#!/usr/bin/env bash
# Sets up what is missing, builds, and starts Brisvane with the given files and folders
# (each one arrives as an opened document).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
if [ ! -x build/shell/brisvane ]; then
    echo "Built the libraries; the application itself does not exist yet."
    exit 0
fi
exec build/shell/brisvane "$@"
