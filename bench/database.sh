#!/usr/bin/env bash
# The register in PostgreSQL beside psql on one throwaway server (initdb as
# nobody, a socket only, removed at the end): search by name, add, modify and
# the CSV export on 1,000,000 records, each with its ratio to psql running
# the same statement. Arguments: the records (1000000) and the operations a
# session (200).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/deps.sh"
quorvan_ensure_packages $QUORVAN_BUILD_PACKAGES postgresql libgtest-dev libbenchmark-dev
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVAN_BENCH=ON >/dev/null
cmake --build "$here/build" --target quorvan quorvan-records quorvan_database_bench >/dev/null
"$here/build/bench/quorvan_database_bench" "$here/build/quorvan" "$here/build/quorvan-records" "${1:-1000000}" "${2:-200}"
