#!/usr/bin/env bash
# The threaded parts of the native side under ThreadSanitizer: the audio engine (intake, watchdog,
# source threads) and the screen share; their tests also run here without any report. The
# ASan+UBSan run of the same tests belongs to the native suite.
# lane: tsan
# needs: debian
set -euo pipefail
root="${KAVRO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
build="$root/build/wavecord-tsan"
. "$root/scripts/tests/lib/pulse.sh"

# Compiled with clang and line tables only: reports still name functions, files and lines, and the
# build takes less than half of GCC's processor time with full debug information (measured on
# these targets: 287 s against 600 s).
args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_SANITIZE=thread -DKAVRO_BUILD_SHELL=OFF
      -DKAVRO_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
      -DKAVRO_SANITIZE_DEBUG_INFO=-g1)
[ "${CI:-}" = true ] && args+=(-DKAVRO_WERROR=ON)
# In CI it also compiles in groups of files, as CI's AddressSanitizer build does: with the headers
# precompiled as well, that took a third less processor time (measured on two cores: 181 s against
# 272 s), and without them another 6 % less (256 s against 271 s on four cores). These files still
# compile one by one in the Windows lane (the portable ones) and in every developer's build, where a
# missing include or clashing local names show.
[ "${CI:-}" = true ] && args+=(-DKAVRO_UNITY_BUILD=ON)

# One tree without the desktop shell holds both: the audio engine's tests, and the screen share's
# (its capture, pump, sound and room-event threads and its start/stop races), so the engine is
# compiled once.
targets=(wavecord_core_test wavecord_test wavecord_os_windows_test wavecord_input_portaudio_test
         native_capture_test)
echo "== ThreadSanitizer build: ${targets[*]}"
# A folder left by the engine-alone build of earlier versions is made for another source tree.
# So is one of GCC (CMake keeps the first compiler of a folder).
if [ -f "$build/CMakeCache.txt" ] && { ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$build/CMakeCache.txt" ||
                                       ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$build/CMakeCache.txt"; }; then
  rm -rf "$build"
fi
cmake -S "$root" -B "$build" -G Ninja "${args[@]}" >/dev/null
# At the lowest priority: nothing waits for this build (see scripts/test.sh).
nice -n 19 cmake --build "$build" -j "${KAVRO_JOBS:-$(nproc)}" --target "${targets[@]}"

# The microphone's real capture test runs here too, against a private PulseAudio null sink.
scratch="$(mktemp -d /tmp/kavro-wavecord-tsan.XXXXXX)"
trap 'stop_private_pulse; rm -rf "$scratch"' EXIT
start_private_pulse "$scratch"

# halt_on_error makes any report fail the test that caused it.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tests/tsan.supp ${TSAN_OPTIONS:-}"
status=0
for dir in native/audio/wavecord-core native/audio/wavecord-os-windows \
           native/audio/wavecord-input-portaudio native/audio/wavecord native/src/native_capture; do
  ctest --test-dir "$build/$dir" --output-on-failure -j "${KAVRO_JOBS:-$(nproc)}" --timeout 300 || status=1
done
exit "$status"
