#!/usr/bin/env bash
# Runs clang-tidy (the root .clang-tidy) over our C++ sources with the compile commands of the
# sanitizer build. Slow (about 20 s a file), so not part of CI: run it on what you changed.
#   scripts/check-tidy.sh [file.cpp ...]     default: the .cpp files changed against origin/main or main
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
[ -f build/asan/compile_commands.json ] || scripts/build.sh asan
if (($#)); then
  files=("$@")
else
  base="$(git merge-base HEAD origin/main 2>/dev/null || git merge-base HEAD main)"
  mapfile -t files < <(git diff --name-only "$base" -- '*.cpp' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
fi
((${#files[@]})) || { echo "clang-tidy: nothing to check"; exit 0; }
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" clang-tidy -p build/asan --quiet --warnings-as-errors='*'
echo "clang-tidy: ${#files[@]} files clean"
