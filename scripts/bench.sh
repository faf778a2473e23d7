#!/usr/bin/env bash
# Runs every benchmark: the Google Benchmark programs of the release build and the scripts under
# bench/. Figures only; nothing here passes or fails on speed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh" release
for exe in $(find "$root/build/release/bench" -type f -perm -u+x -name '*bench*' 2>/dev/null | sort); do
  echo "== $(basename "$exe")"
  "$exe" --benchmark_min_time=0.2
done
for script in "$root"/bench/*/*.mjs; do
  [ -f "$script" ] || continue
  echo "== ${script#"$root"/}"
  node "$script"
done
