#!/usr/bin/env bash
# Compaction against `cp` of the same number of bytes: the writer benchmark's archive (the
# tree of whole_process.sh written by zip_folder, as extract_vs_unzip.sh makes it) with
# every other entry removed, compacted by zip_edit; then a file as long as the compacted
# archive copied by cp in the same folder. Runs alternate, caches warm, each on a fresh
# copy. Prints each run's wall time and peak memory and the ratio of the medians. Run by
# hand; nothing here is a test.
#
#   bench/compact_vs_cp.sh [ARCHIVE] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
archive=${1:-/tmp/brisvane-bench/tree-engine.zip}
runs=${2:-5}
[ -f "$archive" ] || { echo "no $archive: run bench/extract_vs_unzip.sh once to make it" >&2; exit 2; }
work=$(mktemp -d /tmp/brisvane-compact.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Every other entry as zip_list prints it, as zip_edit arguments.
"$here/build/bench/zip_list" "$archive" | cut -f1 | awk 'NR % 2 == 0' |
    while IFS= read -r name; do printf -- '--remove\0%s\0' "$name"; done >"$work/args"
mapfile -d '' remove <"$work/args"
echo "archive: $archive ($(stat -c %s "$archive") bytes, $("$here/build/bench/zip_list" "$archive" | wc -l) entries)"

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
: >"$work/edit"
: >"$work/compact"
: >"$work/cp"
for i in $(seq 1 "$runs"); do
    cp "$archive" "$work/a.zip"
    /usr/bin/time -f "%e %M" -o "$work/t" \
        "$here/build/bench/zip_edit" "${remove[@]}" --compact "$work/a.zip" >"$work/out"
    read -r seconds kb <"$work/t"
    compact=$(awk '/^compact:/ {print $2}' "$work/out")
    size=$(stat -c %s "$work/a.zip")
    echo "$seconds $kb" >>"$work/edit"
    echo "$compact" >>"$work/compact"
    head -c "$size" "$archive" >"$work/same-bytes"
    rm -f "$work/copy"
    /usr/bin/time -f "%e %M" -o "$work/t" cp "$work/same-bytes" "$work/copy"
    read -r cseconds ckb <"$work/t"
    echo "$cseconds $ckb" >>"$work/cp"
    echo "run $i: zip_edit ${seconds}s (compact ${compact}s) ${kb}KB -> ${size} bytes   cp ${cseconds}s ${ckb}KB"
    rm -f "$work/a.zip" "$work/same-bytes" "$work/copy"
done
e=$(cut -d' ' -f1 "$work/edit" | median)
c=$(median <"$work/compact")
p=$(cut -d' ' -f1 "$work/cp" | median)
echo "median wall: zip_edit ${e}s (its compaction ${c}s), cp ${p}s, ratio compaction/cp $(awk -v a="$c" -v b="$p" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')"
echo "median peak memory: zip_edit $(cut -d' ' -f2 "$work/edit" | median)KB, cp $(cut -d' ' -f2 "$work/cp" | median)KB"
