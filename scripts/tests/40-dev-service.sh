#!/usr/bin/env bash
# The development service: type check, then its tests over real HTTP and WebSocket on loopback.
set -euo pipefail
root="${KAVRO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
dir="$root/testing/dev-service"
cd "$dir"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npx tsc --noEmit -p tsconfig.json
npm test --silent
