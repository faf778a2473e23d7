#!/usr/bin/env bash
# Web application: type check, lint and the Vitest unit tests. In CI's lanes it runs once
# 10-native-program has built the program (nothing waits for this suite; the desktop suite waits
# for that build), below the end-to-end suites' priority and above the compilers'.
# after: 10-native-program
set -euo pipefail
root="${KAVRO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
# The integration tests start the development service; both packages need their modules.
. "$root/scripts/lib/npm.sh"
kavro_npm_modules "$root/web" "$root/testing/dev-service"
cd "$root/web"
echo "== web typecheck"
nice -n 5 npm run --silent typecheck
echo "== web lint"
nice -n 5 npm run --silent lint
echo "== web unit and integration tests"
# A worker a processor: Vitest's own default leaves one processor out (one worker on two).
nice -n 5 npx vitest run --maxWorkers="${KAVRO_JOBS:-$(nproc)}"
