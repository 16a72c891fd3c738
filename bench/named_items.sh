#!/usr/bin/env bash
# Many items named one by one, as a file manager's selection or a shell's glob passes them:
# `brisvane NAME...` (start-up, the intake of every item, the checks, the job, quitting)
# against `zip -q` on the same names, in the same folder, caches warm. For each count it
# prints the medians, their ratio, and brisvane's time per item beyond what one item takes
# (start-up and quitting), which stays flat when the work is linear. Run by hand; nothing
# here is a test.
#
#   bench/named_items.sh [RUNS] [COUNT...]
#
# The files are one line each, made once under /tmp/brisvane-bench/named/COUNT.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
program=${BRISVANE:-$here/build/shell/brisvane}
runs=${1:-3}
shift || true
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(1000 4000 16000)

config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
now() { date +%s.%N; }
since() { awk -v end="$(now)" -v start="$1" 'BEGIN { print end - start }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# One item: what every run pays once.
one=/tmp/brisvane-bench/named/one
mkdir -p "$one"
echo "line 1" >"$one/file1.txt"
singles=()
for run in $(seq 1 "$runs"); do
    rm -f "$one/file1.txt.zip"
    start=$(now)
    QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$config "$program" "$one/file1.txt" 2>/dev/null
    singles+=("$(since "$start")")
done
rm -f "$one/file1.txt.zip"
oneMedian=$(median "${singles[@]}")
printf '     1 item:  brisvane %.2f s\n' "$oneMedian"

for count in "${counts[@]}"; do
    folder=/tmp/brisvane-bench/named/$count
    if [ ! -f "$folder/.made" ]; then
        rm -rf "$folder"
        mkdir -p "$folder"
        (cd "$folder" && for i in $(seq -w 1 "$count"); do echo "line $i" >"file$i.txt"; done)
        touch "$folder/.made"
    fi
    cd "$folder"
    names=(file*.txt)
    rm -f Archive*.zip "../zip-$count.zip"
    ours=()
    theirs=()
    for run in $(seq 1 "$runs"); do
        start=$(now)
        zip -q "../zip-$count.zip" "${names[@]}"
        theirs+=("$(since "$start")")
        rm -f "../zip-$count.zip"
        start=$(now)
        QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$config "$program" "${names[@]}" 2>/dev/null || {
            echo "brisvane ended with status $?"
            exit 1
        }
        ours+=("$(since "$start")")
        [ -f Archive.zip ] || { echo "brisvane wrote no archive"; exit 1; }
        rm -f Archive.zip
    done
    zipMedian=$(median "${theirs[@]}")
    ourMedian=$(median "${ours[@]}")
    awk -v n="$count" -v z="$zipMedian" -v b="$ourMedian" -v o="$oneMedian" 'BEGIN {
        printf "%6d items: zip -q %.2f s, brisvane %.2f s, ratio %.2f, brisvane %.0f us per further item\n",
            n, z, b, b / z, (b - o) / (n - 1) * 1e6 }'
done
