#!/usr/bin/env bash
# The real desktop program under Xvfb: window, embedded page, bridge, tray and exit.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/scripts/build.sh" release
cd "$root/testing/desktop-e2e"
node --test --test-concurrency=1 --test-timeout=180000 tests/
