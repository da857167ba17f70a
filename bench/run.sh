#!/usr/bin/env bash
# Prints every benchmark figure beside its reference, with the core count.
set -euo pipefail
cd "$(dirname "$0")/.."
export OSKEL_BUILD_DIR="${OSKEL_BUILD_DIR:-$PWD/build}"
[ -x "$OSKEL_BUILD_DIR/oskel" ] || scripts/build.sh
echo "cores: $(nproc)"
for script in bench/*_bench.py; do
  echo "=== $script"
  /usr/bin/python3 "$script"
done
for script in bench/*_bench.mjs; do
  echo "=== $script"
  node "$script"
done
for exe in "$OSKEL_BUILD_DIR"/bench/*_bench; do
  [ -x "$exe" ] || continue
  echo "=== $(basename "$exe")"
  "$exe" --benchmark_counters_tabular=true
done
