#!/usr/bin/env bash
# The development service: type check, then its tests over real HTTP and WebSocket on loopback.
set -euo pipefail
root="${KAVRO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
dir="$root/testing/dev-service"
. "$root/scripts/lib/npm.sh"
kavro_npm_modules "$dir"
cd "$dir"
npx tsc --noEmit -p tsconfig.json
npm test --silent
