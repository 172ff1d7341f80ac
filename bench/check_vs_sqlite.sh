#!/usr/bin/env bash
# How check and a sorted list grow with the register: quorvan-records beside
# the sqlite3 shell on the same rows at 1,000,000 and 10,000,000 records (or
# the sizes given), files warm in the page cache, best of 3. check is set
# beside sqlite3's GROUP BY of IDs and of names, list --sort=name beside an
# ORDER BY; the last lines say how much longer each took for ten times the
# records.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 10000000)
. "$here/bench/beside_sqlite.sh"

work="$(mktemp -d /var/tmp/quorvan-check-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT

group_by="SELECT ID, COUNT(*) FROM students GROUP BY ID HAVING COUNT(*) > 1;
SELECT \"Full Name\", COUNT(*) FROM students GROUP BY \"Full Name\" HAVING COUNT(*) > 1"
order_by="SELECT * FROM students ORDER BY \"Full Name\""

echo "$(nproc) processors; $(df -T "$work" | awk 'NR==2 {print $2}') at $work"
echo "| records | check | sqlite3 GROUP BY | ratio | list --sort=name | sqlite3 ORDER BY | ratio |"
echo "|---|---|---|---|---|---|---|"
declare -A took
for rows in "${sizes[@]}"; do
  mkdir "$work/register"
  school "$rows" "$work/rows.csv" "$work/register" "$work/rows.db"
  rm "$work/rows.csv"
  check=$(best "'$records' -C '$work/register' check")
  grouped=$(best "sqlite3 '$work/rows.db' '$group_by'")
  sorted=$(best "'$records' -C '$work/register' list --sort=name")
  ordered=$(best "sqlite3 -csv -header '$work/rows.db' '$order_by'")
  took[$rows]="$check $grouped $sorted $ordered"
  printf '| %s | %s s | %s s | %.2f | %s s | %s s | %.2f |\n' "$rows" "$check" "$grouped" \
    "$(awk -v a="$check" -v b="$grouped" 'BEGIN { print a / b }')" "$sorted" "$ordered" \
    "$(awk -v a="$sorted" -v b="$ordered" 'BEGIN { print a / b }')"
  rm -rf "$work/register" "$work/rows.db"
done
if [ ${#sizes[@]} -ge 2 ]; then
  first=${sizes[0]} last=${sizes[-1]}
  read -r c1 g1 s1 o1 <<<"${took[$first]}"
  read -r c2 g2 s2 o2 <<<"${took[$last]}"
  awk -v f="$first" -v l="$last" -v c1="$c1" -v c2="$c2" -v g1="$g1" -v g2="$g2" -v s1="$s1" -v s2="$s2" \
      -v o1="$o1" -v o2="$o2" 'BEGIN {
    printf "from %d to %d records (%.0f times): check %.1f times as long, GROUP BY %.1f; list --sort %.1f, ORDER BY %.1f\n",
           f, l, l / f, c2 / c1, g2 / g1, s2 / s1, o2 / o1
  }'
fi
