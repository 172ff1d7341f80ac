# shellcheck shell=bash
# What the benchmarks beside the sqlite3 shell share; sourced by them with
# `here` set to the source tree. Builds quorvan-records (Release) as
# $records, makes sure sqlite3 is there, and gives best() and school().
: "${here:?the source tree}"

cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" --target quorvan-records >/dev/null
records="$here/build/quorvan-records"
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing: apt-get install sqlite3" >&2; exit 1; }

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

# school ROWS CSV REGISTER DATABASE: ROWS rows of a school written to CSV,
# imported into the register folder REGISTER and into DATABASE's table
# "students".
school() {
  awk -v n="$1" -f "$here/bench/school_rows.awk" > "$2"
  "$records" -C "$3" import "$2" >/dev/null
  sqlite3 "$4" ".import --csv $2 students"
}
