#!/usr/bin/env bash
# quorvan-records side by side with the sqlite3 shell on the same 1,000,000
# rows, in one run: export to CSV, JSON and a workbook (xlsx), import of a
# CSV and of a workbook, and the search for repeated IDs and names; then the
# workbook's export beside our own CSV export. Prints each time (best of 3, files warm in the
# page cache) and the ratio of ours to sqlite3's.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
rows="${1:-1000000}"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" --target quorvan-records >/dev/null
records="$here/build/quorvan-records"
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing: apt-get install sqlite3" >&2; exit 1; }

work="$(mktemp -d /var/tmp/quorvan-records-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/register" "$work/imported"

awk -v n="$rows" -f "$here/bench/school_rows.awk" > "$work/rows.csv"
"$records" -C "$work/register" import "$work/rows.csv" >/dev/null
sqlite3 "$work/rows.db" ".import --csv $work/rows.csv students"

# Best wall time of three runs of a shell command, in seconds.
best() {
  local best="" start end t
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    bash -c "$1" >/dev/null
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  printf '%.3f' "$best"
}

row() {  # label, our command, sqlite3's command, the ratio it should keep to (- for none)
  local ours theirs
  ours=$(best "$2")
  theirs=$(best "$3")
  local goal="at most $4"
  [ "$4" = - ] && goal="none"
  printf '| %-28s | %8s s | %8s s | %5.2f | %s |\n' "$1" "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')" "$goal"
}

echo "$rows rows; $(nproc) processors; $(df -T "$work" | awk 'NR==2 {print $2}') at $work"
echo "| case                         | quorvan-records | sqlite3 | ratio | goal |"
echo "|---|---|---|---|---|"
row "export csv" "'$records' -C '$work/register' export" "sqlite3 -csv -header '$work/rows.db' 'SELECT * FROM students'" 0.3
row "export json" "'$records' -C '$work/register' export --format=json" "sqlite3 -json '$work/rows.db' 'SELECT * FROM students'" 0.4
row "import csv" "rm -f '$work/imported/data.txt'; '$records' -C '$work/imported' import '$work/rows.csv'" \
    "rm -f '$work/imported.db'; sqlite3 '$work/imported.db' '.import --csv $work/rows.csv students'" 0.5
row "export xlsx" "'$records' -C '$work/register' export --format=xlsx" \
    "sqlite3 -csv -header '$work/rows.db' 'SELECT * FROM students'" -
"$records" -C "$work/register" export --format=xlsx > "$work/rows.xlsx"
row "import xlsx" "rm -f '$work/imported/data.txt'; '$records' -C '$work/imported' import '$work/rows.xlsx'" \
    "rm -f '$work/imported.db'; sqlite3 '$work/imported.db' '.import --csv $work/rows.csv students'" -
row "check (repeated IDs, names)" "'$records' -C '$work/register' check" \
    "sqlite3 '$work/rows.db' 'SELECT ID, COUNT(*) FROM students GROUP BY ID HAVING COUNT(*) > 1; SELECT \"Full Name\", COUNT(*) FROM students GROUP BY \"Full Name\" HAVING COUNT(*) > 1'" 0.5

echo
echo "| case                         | xlsx | our csv | ratio | goal |"
echo "|---|---|---|---|---|"
row "export xlsx to export csv" "'$records' -C '$work/register' export --format=xlsx" \
    "'$records' -C '$work/register' export" 3
row "import xlsx to import csv" "rm -f '$work/imported/data.txt'; '$records' -C '$work/imported' import '$work/rows.xlsx'" \
    "rm -f '$work/imported/data.txt'; '$records' -C '$work/imported' import '$work/rows.csv'" -
