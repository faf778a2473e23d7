#!/usr/bin/env bash
# The audio engine's libraries and tests under ThreadSanitizer: the engine is the threaded part
# of the native side (intake, watchdog, source threads), so its tests also run here without any
# report. The ASan+UBSan run of the same tests belongs to the native suite.
# lane: native
set -euo pipefail
root="${KAVRO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
build="$root/build/wavecord-tsan"
. "$root/scripts/tests/lib/pulse.sh"

args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_SANITIZE=thread)
[ "${CI:-}" = true ] && args+=(-DKAVRO_WERROR=ON)

echo "== wavecord ThreadSanitizer build"
cmake -S "$root/native/audio/wavecord/standalone" -B "$build" -G Ninja "${args[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"

# The microphone's real capture test runs here too, against a private PulseAudio null sink.
scratch="$(mktemp -d /tmp/kavro-wavecord-tsan.XXXXXX)"
trap 'stop_private_pulse; rm -rf "$scratch"' EXIT
start_private_pulse "$scratch"

# halt_on_error makes any report fail the test that caused it.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tests/tsan.supp ${TSAN_OPTIONS:-}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The screen share's threads (capture, pump, sound, room events) and its start/stop races run under
# ThreadSanitizer too: only that module's test binary, from a tree without the desktop shell.
capture_build="$root/build/native-capture-tsan"
echo "== native_capture ThreadSanitizer build"
cmake -S "$root" -B "$capture_build" -G Ninja -DKAVRO_BUILD_SHELL=OFF -DKAVRO_BUILD_BENCH=OFF \
  "${args[@]}" >/dev/null
cmake --build "$capture_build" -j "$(nproc)" --target native_capture_test
"$capture_build/native/src/native_capture/native_capture_test"
