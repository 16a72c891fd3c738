#!/usr/bin/env bash
# Listing an archive of many entries: `zip_list` against `unzip -l` on the same archive,
# alternating, caches warm. Prints each run's wall time and peak memory, then the ratio of
# the median wall times. Run by hand; nothing here is a test.
#
#   bench/zip_list.sh [ARCHIVE] [RUNS]
#
# Without ARCHIVE, one of 64,000 small deflated entries in 64 folders is written under /tmp
# by Python's zipfile.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
program=${ZIP_LIST:-$here/build/bench/zip_list}
archive=${1:-}
runs=${2:-5}

if [ -z "$archive" ]; then
    archive=/tmp/brisvane-bench/many.zip
    if [ ! -f "$archive" ]; then
        mkdir -p "$(dirname "$archive")"
        python3 - "$archive" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(64000):
        z.writestr(f'folder{i // 1000:03d}/sub/file_{i:06d}_with_a_longer_name.txt', f'content {i}\n' * (i % 7 + 1))
EOF
    fi
fi
echo "archive: $archive ($(stat -c %s "$archive") bytes, $("$program" "$archive" | wc -l) entries)"

measure() {  # label command...: prints "label seconds peak-KiB"
    local label=$1; shift
    /usr/bin/time -o "$timing" -f '%e %M' "$@" >/dev/null 2>&1
    echo "$label $(tail -1 "$timing")"
}

results=$(mktemp)
timing=$(mktemp)
trap 'rm -f "$results" "$timing"' EXIT
for run in $(seq 1 "$runs"); do
    measure zip_list "$program" "$archive" | tee -a "$results"
    measure unzip "unzip" -l "$archive" | tee -a "$results"
done
median() { grep "^$1 " "$results" | awk '{print $2}' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
peak() { grep "^$1 " "$results" | awk '{print $3}' | sort -n | tail -1; }
ours=$(median zip_list)
theirs=$(median unzip)
echo "median wall time: zip_list ${ours}s, unzip -l ${theirs}s, ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')"
echo "peak memory: zip_list $(peak zip_list) KiB, unzip -l $(peak unzip) KiB"
