#!/usr/bin/env bash
# Every C++ unit test, from the sanitizer build of 12-native-build (built here if that suite has
# not run).
# lane: native
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
. "$root/scripts/tests/lib/pulse.sh"
[ -f "$root/build/asan/CTestTestfile.cmake" ] || "$root/scripts/build.sh" asan
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Qt and the GPU stack keep a few process-lifetime allocations; the suppressions name only those.
export LSAN_OPTIONS="suppressions=$root/scripts/tests/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen
# The microphone's real capture test records a tone from a private PulseAudio null sink.
scratch="$(mktemp -d /tmp/kavro-native.XXXXXX)"
trap 'stop_private_pulse; rm -rf "$scratch"' EXIT
start_private_pulse "$scratch"
cd "$root/build/asan"
ctest --output-on-failure -j "${KAVRO_JOBS:-$(nproc)}" --timeout 300
