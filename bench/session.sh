#!/usr/bin/env bash
# Runs the real program on a 1,000,000-record register: processor time per
# search next to cat, peak memory at 100,000 and 1,000,000 records, and the
# title page's processor time. Then the record-access benchmarks with their
# ratios to the plain baselines.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVAN_BENCH=ON >/dev/null
cmake --build "$here/build" --target quorvan quorvan_bench quorvan_session_bench >/dev/null
"$here/build/bench/quorvan_session_bench" "$here/build/quorvan"
if [ "${1:-}" != "--session-only" ]; then
  "$here/build/bench/quorvan_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
fi
