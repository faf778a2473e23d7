#!/usr/bin/env bash
# Browser end-to-end tests: the web application (production build, served by Vite's preview) in
# Debian's Chromium against the development service and the media room, all on free loopback ports.
set -euo pipefail
root="${KAVRO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
[ -x /usr/bin/chromium ] || { echo "chromium is missing (scripts/deps/web.apt)" >&2; exit 1; }
command -v espeak-ng >/dev/null || { echo "espeak-ng is missing (scripts/deps/web.apt)" >&2; exit 1; }
. "$root/scripts/lib/npm.sh"
kavro_npm_modules "$root/web" "$root/testing/dev-service" "$root/testing/media-room"
free_port() { node -e 's=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'; }
ports=()
while [ "${#ports[@]}" -lt 3 ]; do
  p="$(free_port)"
  [[ " ${ports[*]} " == *" $p "* ]] || ports+=("$p")
done
export KAVRO_E2E_SERVICE_PORT="${ports[0]}" KAVRO_E2E_WEB_PORT="${ports[1]}" KAVRO_E2E_ROOM_PORT="${ports[2]}"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
cd "$root/web"
npx playwright test "$@"
