#!/usr/bin/env bash
# The media room: its own tests, then the browser suite (two of Debian's Chromium pages with
# livekit-client, fake camera and a fake microphone playing speech made by espeak-ng) against it
# and the development service, all on free loopback ports. In CI's lanes it runs with the desktop
# suite, once 10-native-program has built the native share's publisher.
# lane: desktop
# after: 10-native-program
set -euo pipefail
root="${KAVRO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
[ -x /usr/bin/chromium ] || { echo "chromium is missing (scripts/deps/web.apt)" >&2; exit 1; }
command -v espeak-ng >/dev/null || { echo "espeak-ng is missing (scripts/deps/web.apt)" >&2; exit 1; }
room="$root/testing/media-room"
. "$root/scripts/lib/npm.sh"
kavro_npm_modules "$room" "$room/e2e" "$root/testing/dev-service"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1

echo "== media room: type check and tests"
(cd "$room" && npm run --silent --if-present typecheck && npm test --silent)

echo "== media room: browser suite"
free_port() { node -e 's=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'; }
ports=()
while [ "${#ports[@]}" -lt 3 ]; do
  p="$(free_port)"
  [[ " ${ports[*]} " == *" $p "* ]] || ports+=("$p")
done
export KAVRO_E2E_ROOM_PORT="${ports[0]}" KAVRO_E2E_SERVICE_PORT="${ports[1]}" KAVRO_E2E_PAGE_PORT="${ports[2]}"
# The native screen share's publisher, from 10-native-program.
publisher="$root/build/asan/native/src/media_room_client/media_room_publish"
if [ -x "$publisher" ]; then
  export KAVRO_MEDIA_ROOM_PUBLISHER="$publisher"
else
  echo "note: $publisher is not built (scripts/build.sh asan): the native share tests are skipped"
fi
cd "$room/e2e"
npx tsc --noEmit -p tsconfig.json
npx playwright test "$@"
