#!/usr/bin/env bash
# Removes each flushInput call of the screens in turn, in a copy of the tree,
# and runs the in-process tests against it: every removal must fail a test.
# Prints one line per call and exits 1 if any removal went unnoticed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
copy="$(mktemp -d)"
trap 'rm -rf "$copy"' EXIT
tar -C "$here" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$copy" -xf -
cmake -S "$copy" -B "$copy/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVAN_BENCH=OFF >/dev/null
cmake --build "$copy/build" --target quorvan_tests >/dev/null
unnoticed=0
while IFS=: read -r file line _; do
  cp "$copy/$file" "$copy/$file.orig"
  sed -i "${line}s/[A-Za-z_]*\.flushInput();/;/" "$copy/$file"
  cmake --build "$copy/build" --target quorvan_tests >/dev/null
  if "$copy/build/tests/quorvan_tests" >"$copy/run.log" 2>&1; then
    echo "$file:$line: removed, and no test failed"
    unnoticed=1
  else
    echo "$file:$line: caught by $(grep -c '^\[  FAILED  \] [A-Z].* ms)$' "$copy/run.log") tests: $(grep '^\[  FAILED  \] [A-Z].* ms)$' "$copy/run.log" | sed 's/.*\] //; s/ (.*//' | tr '\n' ' ')"
  fi
  mv "$copy/$file.orig" "$copy/$file"
  touch "$copy/$file"  # newer than the mutant's object, so it is built again
done < <(cd "$copy" && grep -rn 'flushInput();' src --include='*.cc' | grep -v '^src/console/')
exit "$unnoticed"
