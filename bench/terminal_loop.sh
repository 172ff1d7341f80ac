#!/usr/bin/env bash
# Runs the tests that drive a pseudo-terminal N times in a row (default 50),
# all of them side by side in each round, and stops at the first failure.
# A terminal test that passes here has no race left with the program.
#   bench/terminal_loop.sh [N] [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-50}"
build="${2:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" --target quorvan_e2e_tests quorvan_tests >/dev/null
pattern='^(OnATerminal|TerminalInputTest)\.'
count="$(ctest --test-dir "$build" -N -R "$pattern" | sed -n 's/^Total Tests: //p')"
if [ "${count:-0}" -eq 0 ]; then
  echo "terminal_loop: no terminal tests found in $build" >&2
  exit 1
fi
for ((round = 1; round <= rounds; round++)); do
  if ! ctest --test-dir "$build" -R "$pattern" -j "$count" --output-on-failure >"$build/terminal_loop.log" 2>&1; then
    cat "$build/terminal_loop.log"
    echo "terminal_loop: round $round of $rounds failed" >&2
    exit 1
  fi
done
echo "terminal_loop: $rounds rounds of $count terminal tests passed"
