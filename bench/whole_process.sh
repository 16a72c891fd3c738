#!/usr/bin/env bash
# The whole program against Info-ZIP on the same tree: `brisvane TREE` (start-up, the name
# and font checks, the batch timer, the job, quitting) against `zip -r -q`, both writing
# TREE.zip beside TREE, caches warm. Prints each run's wall time and the ratio of the
# medians. Run by hand; nothing here is a test.
#
#   bench/whole_process.sh [TREE] [RUNS]
#
# Without TREE, one is built under /tmp: copies of /usr/include, /usr/share/doc, Python's
# library, CMake's modules and the locale catalogues (20,000+ small files), a few large
# files and some Japanese names.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
program=${BRISVANE:-$here/build/shell/brisvane}
tree=${1:-}
runs=${2:-5}

if [ -z "$tree" ]; then
    tree=/tmp/brisvane-bench/tree
    if [ ! -d "$tree" ]; then
        mkdir -p "$tree/large" "$tree/日本語フォルダ"
        for source in /usr/include /usr/share/doc /usr/lib/python3.11 /usr/share/cmake-3.25 /usr/share/locale; do
            [ -d "$source" ] && cp -rL "$source" "$tree/$(basename "$source")" 2>/dev/null || true
        done
        for i in 1 2 3; do
            cat /usr/lib/x86_64-linux-gnu/libQt6*.so.6 | head -c 40000000 >"$tree/large/blob$i.bin"
        done
        head -c 30000000 /dev/urandom >"$tree/large/random.bin"
        for i in $(seq 1 50); do
            echo "メモ $i" >"$tree/日本語フォルダ/報告書 $i.txt"
        done
    fi
fi
tree=$(cd "$tree" && pwd)
archive="$tree.zip"
config=$(mktemp -d)
trap 'rm -rf "$config"; rm -f "$archive"' EXIT

echo "tree: $tree ($(find "$tree" -type f | wc -l) files, $(du -sh "$tree" | cut -f1))"
now() { date +%s.%N; }
since() { awk -v end="$(now)" -v start="$1" 'BEGIN { print end - start }'; }
ours=()
theirs=()
for run in $(seq 1 "$runs"); do
    rm -f "$archive"
    start=$(now)
    (cd "$(dirname "$tree")" && zip -r -q "$archive" "$(basename "$tree")")
    theirs+=("$(since "$start")")
    rm -f "$archive"
    start=$(now)
    QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$config "$program" "$tree" 2>/dev/null
    ours+=("$(since "$start")")
    [ -f "$archive" ] || { echo "brisvane wrote no archive (a report instead?)"; exit 1; }
    printf 'run %d: zip %.2f s, brisvane %.2f s\n' "$run" "${theirs[-1]}" "${ours[-1]}"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
zipMedian=$(median "${theirs[@]}")
ourMedian=$(median "${ours[@]}")
printf 'median: zip %.2f s, brisvane %.2f s, ratio %.3f\n' "$zipMedian" "$ourMedian" "$(awk -v a="$ourMedian" -v b="$zipMedian" 'BEGIN { print a / b }')"
