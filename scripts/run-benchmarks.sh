#!/usr/bin/env bash
# Runs every Google Benchmark program of the Release build. Extra arguments go to each program
# (for instance --benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
found=0
for prog in build/release/bench/*_bench; do
  [ -x "$prog" ] || continue
  # Whole-process tools (save_once_bench) take their own arguments; see bench/README.md.
  "$prog" --benchmark_list_tests >/dev/null 2>&1 || continue
  found=1
  echo "== $(basename "$prog")"
  "$prog" "$@"
done
[ "$found" = 1 ] || { echo "no benchmark programs in build/release/bench" >&2; exit 1; }
