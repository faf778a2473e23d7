#!/usr/bin/env bash
# The real desktop program under Xvfb: window, embedded page, bridge, tray, exit, sign-in against
# the development service, and calls and a voice channel with a second party (Debian's Chromium on
# the web build) through the media room, which those tests start on a free port. It runs the
# sanitizer build of 10-native-program (built here when this suite runs on its own), so memory errors of
# the running program fail the suite too. It runs in a lane of its own once that build is made, beside
# the browser suite.
# lane: desktop
# after: 10-native-program
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="$root/build/asan/native/src/shell/kavronet-desktop"
# Under scripts/test.sh the native lane builds it meanwhile: a second build in the same folder would
# run beside that one, so a program missing there is its build's failure.
if [ ! -x "$bin" ] && [ -z "${KAVRO_TEST_RESULTS:-}" ]; then "$root/scripts/build.sh" asan; fi
[ -x "$bin" ] || { echo "desktop suite: $bin is not built (see 10-native-program)" >&2; exit 1; }
[ -x /usr/bin/chromium ] || { echo "chromium is missing (scripts/deps/web.apt)" >&2; exit 1; }
# The web engine keeps process-lifetime allocations and the program ends without tearing down.
export ASAN_OPTIONS="detect_leaks=0"
export KAVRO_DESKTOP_BIN="$bin"
cd "$root/testing/desktop-e2e"
node --test --test-concurrency=1 --test-timeout=600000 tests/
