#!/usr/bin/env bash
# Installs what is missing, builds, starts the local development service and the desktop program
# pointed at it. Ends the service when the program ends.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release

port="${KAVRO_DEV_SERVICE_PORT:-8790}"
(cd "$root/testing/dev-service" && exec npm start --silent -- --port "$port") &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  curl -sf "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break
  sleep 0.2
done

# Running as root (containers, CI machines) the web engine's sandbox cannot start.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
"$root/build/release/native/src/shell/kavronet-desktop" "$@"
