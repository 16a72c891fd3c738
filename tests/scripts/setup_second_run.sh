#!/usr/bin/env bash
# Once the packages are in place, scripts/setup.sh must not reach apt-get or sudo at all:
# run it with both replaced by stand-ins that record any call.
set -euo pipefail
source_dir=$1
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
for tool in apt-get apt sudo; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$tool" "$fake" >"$fake/$tool"
    chmod +x "$fake/$tool"
done
PATH="$fake:$PATH" "$source_dir/scripts/setup.sh" >"$fake/output" 2>&1 || true
if [ -s "$fake/calls" ]; then
    echo "setup.sh ran a package tool although everything is installed:"
    cat "$fake/calls" "$fake/output"
    exit 1
fi
