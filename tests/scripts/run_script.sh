#!/usr/bin/env bash
# run.sh starts the program only when the build made it, and fails otherwise: run it in a
# copy of its folder with the set-up and cmake replaced by stand-ins.
set -euo pipefail
source_dir=$1
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
failures=0

# $1: what the stand-in cmake does on --build (fail, nothing, program); then the expected
# status and a text the output must hold.
check() {
    local build=$1 expected=$2 text=$3
    local tree="$fake/$build"
    mkdir -p "$tree/scripts" "$tree/bin"
    cp "$source_dir/run.sh" "$tree/run.sh"
    printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/setup.sh"
    cat >"$tree/bin/cmake" <<STANDIN
#!/bin/sh
case "\$*" in
*--build*)
    case "$build" in
    fail) echo "compile error" >&2; exit 2 ;;
    program) mkdir -p build/shell
             printf '#!/bin/sh\\necho "started with: \$*"\\nexit 7\\n' >build/shell/brisvane
             chmod +x build/shell/brisvane ;;
    esac ;;
esac
exit 0
STANDIN
    chmod +x "$tree/scripts/setup.sh" "$tree/bin/cmake"
    local status=0
    PATH="$tree/bin:$PATH" "$tree/run.sh" "a b.txt" folder >"$tree/output" 2>&1 || status=$?
    if [ "$status" -ne "$expected" ] || ! grep -qF -- "$text" "$tree/output"; then
        echo "build '$build': status $status (expected $expected), output:"
        cat "$tree/output"
        failures=$((failures + 1))
    fi
}

check fail 2 "compile error"
check nothing 1 "the build made no program"
check program 7 "started with: a b.txt folder"
[ "$failures" -eq 0 ]
