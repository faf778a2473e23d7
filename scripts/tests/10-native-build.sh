#!/usr/bin/env bash
# The format check, then the sanitizer build (AddressSanitizer and UndefinedBehaviorSanitizer) of
# the whole native tree: its unit tests (15-native-unit), the X11 hook test, the media room's
# native publisher and the desktop program of the end-to-end suites come from it.
# lane: native
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/scripts/check-format.sh"
"$root/scripts/build.sh" asan
