#!/usr/bin/env bash
# Web application: type check, lint and the Vitest unit tests.
set -euo pipefail
root="${KAVRO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
cd "$root/web"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
echo "== web typecheck"
npm run --silent typecheck
echo "== web lint"
npm run --silent lint
echo "== web unit tests"
npx vitest run --reporter=dot
