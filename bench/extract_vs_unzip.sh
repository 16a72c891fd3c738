#!/usr/bin/env bash
# zip_extract against Info-ZIP's `unzip -q -o` on the writer benchmark's archive (the tree
# of whole_process.sh, built when missing, written by zip_folder), runs alternating, caches warm, each into a
# fresh folder. Prints each run's wall time and peak memory and the ratio of the medians.
# Run by hand; nothing here is a test.
#
#   bench/extract_vs_unzip.sh [ARCHIVE] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=${2:-5}
archive=${1:-}
work=$(mktemp -d /tmp/brisvane-extract.XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ -z "$archive" ]; then
    tree=/tmp/brisvane-bench/tree
    if [ ! -d "$tree" ]; then
        # The same tree as whole_process.sh builds.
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
    archive=/tmp/brisvane-bench/tree-engine.zip
    [ -f "$archive" ] || "$here/build/bench/zip_folder" "$tree" "$archive" >/dev/null
fi
echo "archive: $archive ($(du -h "$archive" | cut -f1), $(unzip -Z1 "$archive" | wc -l) entries)"

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
: >"$work/engine"
: >"$work/unzip"
for i in $(seq 1 "$runs"); do
    rm -rf "$work/out"
    /usr/bin/time -f "%e %M" -o "$work/t" "$here/build/bench/zip_extract" "$archive" "$work/out" >/dev/null
    read -r seconds kb <"$work/t"
    echo "$seconds $kb" >>"$work/engine"
    rm -rf "$work/out"
    /usr/bin/time -f "%e %M" -o "$work/t" unzip -q -o "$archive" -d "$work/out"
    read -r useconds ukb <"$work/t"
    echo "$useconds $ukb" >>"$work/unzip"
    echo "run $i: zip_extract ${seconds}s ${kb}KB   unzip ${useconds}s ${ukb}KB"
done
e=$(cut -d' ' -f1 "$work/engine" | median)
u=$(cut -d' ' -f1 "$work/unzip" | median)
em=$(cut -d' ' -f2 "$work/engine" | median)
um=$(cut -d' ' -f2 "$work/unzip" | median)
echo "median wall: zip_extract ${e}s, unzip ${u}s, ratio $(awk -v a="$e" -v b="$u" 'BEGIN {printf "%.2f", a / b}')"
echo "median peak memory: zip_extract ${em}KB, unzip ${um}KB"
