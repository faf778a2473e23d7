#!/usr/bin/env bash
# Web application: type check, lint and the Vitest unit tests.
set -euo pipefail
root="${KAVRO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
# The integration tests start the development service; both packages need their modules.
for dir in "$root/web" "$root/testing/dev-service"; do
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
cd "$root/web"
echo "== web typecheck"
npm run --silent typecheck
echo "== web lint"
npm run --silent lint
echo "== web unit and integration tests"
npx vitest run
