#!/usr/bin/env bash
# The rest of the sanitizer build (after 10-native-program): the unit tests of 15-native-unit and
# the X11 hook test come from it.
# lane: native
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/scripts/build.sh" asan
