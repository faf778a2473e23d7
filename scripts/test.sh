#!/usr/bin/env bash
# Sets up a fresh machine (packages, npm), builds, and runs every test suite: the scripts in
# scripts/tests/ in name order. Each suite is run even when an earlier one failed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KAVRO_ROOT="$root"

"$root/scripts/install-deps.sh" || { echo "dependency installation failed" >&2; exit 1; }

# The web build is embedded by every native build: make it once for all suites.
"$root/scripts/build-web.sh" || { echo "web build failed" >&2; exit 1; }
export KAVRO_SKIP_WEB_BUILD=1

passed=0
failed=0
failed_names=()
for suite in "$root"/scripts/tests/*.sh; do
  name="$(basename "$suite" .sh)"
  if [ -n "${KAVRO_ONLY:-}" ] && [[ "$name" != *"$KAVRO_ONLY"* ]]; then continue; fi
  echo
  echo "=================== suite $name"
  start=$(date +%s)
  if bash "$suite"; then
    passed=$((passed + 1))
    echo "=================== suite $name passed in $(( $(date +%s) - start )) s"
  else
    failed=$((failed + 1))
    failed_names+=("$name")
    echo "=================== suite $name FAILED in $(( $(date +%s) - start )) s"
  fi
done

echo
[ "$failed" -eq 0 ] || echo "failed suites: ${failed_names[*]}"
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
