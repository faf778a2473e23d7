#!/usr/bin/env bash
# Web application: type check, lint and the Vitest unit tests.
set -euo pipefail
root="${KAVRO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
# The integration tests start the development service; both packages need their modules.
. "$root/scripts/lib/npm.sh"
kavro_npm_modules "$root/web" "$root/testing/dev-service"
cd "$root/web"
echo "== web typecheck"
npm run --silent typecheck
echo "== web lint"
npm run --silent lint
echo "== web unit and integration tests"
npx vitest run
