#!/usr/bin/env bash
# Builds the web application into dist/, which the native build embeds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
echo "== web build"
(cd "$root/web" && npm run --silent build)
