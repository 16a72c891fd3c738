#!/usr/bin/env bash
# The layer check of every source against the README's Layout table (check_layers.py);
# then format and lint checks over the C++ files a change touches, against the compile
# commands of a finished build (default build/). The change is what differs from the
# merge base with origin/main (or from BRISVANE_LINT_BASE); where there is no such base,
# as in a fresh clone, every tracked file is checked.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=$(nproc 2>/dev/null || echo 2)

# The layers hold in the whole tree, whatever the change: a README edit can move them.
python3 scripts/check_layers.py .

base=${BRISVANE_LINT_BASE:-}
if [ -z "$base" ] && git rev-parse -q --verify origin/main >/dev/null &&
    [ "$(git rev-parse origin/main)" != "$(git rev-parse HEAD)" ]; then
    base=$(git merge-base HEAD origin/main)
fi
if [ -n "$base" ]; then
    mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h')
else
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi
[ ${#files[@]} -eq 0 ] && exit 0

echo "clang-format: ${#files[@]} files"
clang-format --dry-run --Werror "${files[@]}"

# Only sources the build compiled have compile commands (the fuzzers need clang). Tests
# are held to the format only: copies and moves in a test cost nothing that matters.
sources=()
for f in "${files[@]}"; do
    if [[ $f == *.cpp && $f != tests/* ]] && grep -qF "\"file\": \"$PWD/$f\"" "$build/compile_commands.json"; then
        sources+=("$f")
    fi
done
[ ${#sources[@]} -eq 0 ] && exit 0
echo "clang-tidy: ${#sources[@]} files"
printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -n 4 clang-tidy -p "$build" --quiet 2>/dev/null
