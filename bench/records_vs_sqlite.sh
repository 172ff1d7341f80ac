#!/usr/bin/env bash
# quorvan-records side by side with the sqlite3 shell on the same 1,000,000
# rows, in one run: export to CSV, JSON, a workbook (xlsx) and an
# OpenDocument spreadsheet (ods), import of a CSV and of each spreadsheet,
# and the search for repeated IDs and names; then the spreadsheets' export
# beside our own CSV export. Prints each time (best of 3, files warm in the
# page cache) and the ratio of ours to sqlite3's.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
rows="${1:-1000000}"
. "$here/bench/beside_sqlite.sh"

work="$(mktemp -d /var/tmp/quorvan-records-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/register" "$work/imported"

school "$rows" "$work/rows.csv" "$work/register" "$work/rows.db"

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
    "sqlite3 -csv -header '$work/rows.db' 'SELECT * FROM students'" 4
row "export ods" "'$records' -C '$work/register' export --format=ods" \
    "sqlite3 -csv -header '$work/rows.db' 'SELECT * FROM students'" -
"$records" -C "$work/register" export --format=xlsx > "$work/rows.xlsx"
"$records" -C "$work/register" export --format=ods > "$work/rows.ods"
row "import xlsx" "rm -f '$work/imported/data.txt'; '$records' -C '$work/imported' import '$work/rows.xlsx'" \
    "rm -f '$work/imported.db'; sqlite3 '$work/imported.db' '.import --csv $work/rows.csv students'" -
row "import ods" "rm -f '$work/imported/data.txt'; '$records' -C '$work/imported' import '$work/rows.ods'" \
    "rm -f '$work/imported.db'; sqlite3 '$work/imported.db' '.import --csv $work/rows.csv students'" -
row "check (repeated IDs, names)" "'$records' -C '$work/register' check" \
    "sqlite3 '$work/rows.db' 'SELECT ID, COUNT(*) FROM students GROUP BY ID HAVING COUNT(*) > 1; SELECT \"Full Name\", COUNT(*) FROM students GROUP BY \"Full Name\" HAVING COUNT(*) > 1'" 0.5

echo
echo "| case                         | spreadsheet | our csv | ratio | goal |"
echo "|---|---|---|---|---|"
row "export xlsx to export csv" "'$records' -C '$work/register' export --format=xlsx" \
    "'$records' -C '$work/register' export" -
row "export ods to export csv" "'$records' -C '$work/register' export --format=ods" \
    "'$records' -C '$work/register' export" -
row "import xlsx to import csv" "rm -f '$work/imported/data.txt'; '$records' -C '$work/imported' import '$work/rows.xlsx'" \
    "rm -f '$work/imported/data.txt'; '$records' -C '$work/imported' import '$work/rows.csv'" -
