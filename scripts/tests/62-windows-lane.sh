#!/usr/bin/env bash
# The Windows lane: cross-compiles the desktop-services modules, the audio engine and their tests
# with mingw-w64 and runs the tests under Wine in a private prefix (and a private Xvfb display),
# with a private PulseAudio server holding a null sink behind Wine's audio driver.
# lane: background
# needs: debian
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib/xvfb.sh"
pulse_lib="$(dirname "${BASH_SOURCE[0]}")/lib/pulse.sh"
[ -f "$pulse_lib" ] && . "$pulse_lib"
root="${KAVRO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
build="$root/build/windows"
deps="$root/build/windows-deps"
toolchain="$root/cmake/toolchains/mingw-w64-x86_64.cmake"
jobs="${KAVRO_JOBS:-$(nproc)}"
# The modules of this lane (folders under native/) and their test programs.
modules=(src/global_keys src/windows_toast_setup src/notifications src/downloads
         audio/wavecord-core audio/wavecord-os-windows audio/wavecord)
targets=(global_keys_test windows_toast_setup_test notifications_test downloads_test
         wavecord_core_test wavecord_test wavecord_os_windows_test wavecord_wine_audio_test
         wavecord_wine_microphone_test)

for tool in x86_64-w64-mingw32-g++-posix wine wineserver Xvfb; do
  command -v "$tool" >/dev/null || { echo "windows lane: $tool is missing" >&2; exit 1; }
done
# The screen share's desktop sources and capture layer, built and run here as well.
modules+=(src/native_capture)
targets+=(native_capture_test)

# --- third-party pieces for the target --------------------------------------------------------
# GoogleTest from Debian's sources; header-only libraries through a private folder of links to
# just those headers (never all of /usr/include), with small package files of our own.
mkdir -p "$deps/include" "$deps/lib/cmake/nlohmann_json" "$deps/lib/cmake/spdlog"
for h in nlohmann asio asio.hpp spdlog fmt; do
  [ -e "/usr/include/$h" ] || { echo "windows lane: /usr/include/$h is missing" >&2; exit 1; }
  ln -sfn "/usr/include/$h" "$deps/include/$h"
done
cat > "$deps/lib/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" <<'CFG'
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
set(nlohmann_json_FOUND TRUE)
CFG
# spdlog compiled once into a library of its own (see lib/windows/spdlog_compiled.cpp), rebuilt
# when that file or its definitions change.
spdlog_src="$(dirname "${BASH_SOURCE[0]}")/lib/windows/spdlog_compiled.cpp"
spdlog_defs=(-DSPDLOG_COMPILED_LIB -DSPDLOG_FMT_EXTERNAL -DFMT_HEADER_ONLY)
spdlog_stamp="$( { cat "$spdlog_src"; echo "${spdlog_defs[*]}"; } | sha256sum | cut -c1-16)"
if [ "$(cat "$deps/lib/libspdlog.stamp" 2>/dev/null)" != "$spdlog_stamp" ]; then
  echo "== spdlog for Windows"
  x86_64-w64-mingw32-g++-posix -std=c++20 -O1 "${spdlog_defs[@]}" -isystem "$deps/include" \
    -D_WIN32_WINNT=0x0A00 -c "$spdlog_src" -o "$deps/lib/spdlog_compiled.obj"
  rm -f "$deps/lib/libspdlog.a"
  x86_64-w64-mingw32-ar rcs "$deps/lib/libspdlog.a" "$deps/lib/spdlog_compiled.obj"
  echo "$spdlog_stamp" >"$deps/lib/libspdlog.stamp"
fi
cat > "$deps/lib/cmake/spdlog/spdlogConfig.cmake" <<'CFG'
# spdlog as a compiled library, over header-only fmt.
if(NOT TARGET spdlog::spdlog)
  add_library(spdlog::spdlog STATIC IMPORTED)
  set_target_properties(spdlog::spdlog PROPERTIES
    IMPORTED_LOCATION "${CMAKE_CURRENT_LIST_DIR}/../../libspdlog.a"
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include"
    INTERFACE_COMPILE_DEFINITIONS "SPDLOG_COMPILED_LIB;SPDLOG_FMT_EXTERNAL;FMT_HEADER_ONLY")
endif()
set(spdlog_FOUND TRUE)
CFG

if [ ! -f "$deps/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "== GoogleTest for Windows"
  cmake -S /usr/src/googletest -B "$deps/build-googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$deps" -Dgtest_disable_pthreads=OFF >/dev/null
  nice -n 19 cmake --build "$deps/build-googletest" -j "$jobs" >/dev/null
  cmake --install "$deps/build-googletest" >/dev/null
fi

# --- configure and build ----------------------------------------------------------------------
args=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKAVRO_WIN_DEPS="$deps"
      -DCMAKE_PREFIX_PATH="$deps" -DCMAKE_BUILD_TYPE=Debug
      # Unoptimised but without debug information: nothing here runs under a debugger, and the
      # cross-compile is a fifth faster without it.
      -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0
      -DKAVRO_BUILD_SHELL=OFF -DKAVRO_BUILD_BENCH=OFF)
[ "${CI:-}" = true ] && args+=(-DKAVRO_WERROR=ON)

echo "== configure (whole tree, Windows target)"
mkdir -p "$root/build"
# A build folder made for another source tree cannot be reused.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
if ! cmake -S "$root" -B "$build" "${args[@]}" >"$build.configure.log" 2>&1; then
  # Another module that does not cross-build yet must not hide this lane's results: fall back to
  # a tree of just the framework core and the modules of this lane.
  echo "windows lane: the whole tree does not configure for Windows (see $build.configure.log);" \
       "building the desktop-services modules alone"
  grep -m5 "CMake Error" "$build.configure.log" || true
  lane_src="$root/build/windows-lane-src"
  mkdir -p "$lane_src"
  cat > "$lane_src/CMakeLists.txt" <<CML
cmake_minimum_required(VERSION 3.25)
project(kavro_windows_lane LANGUAGES C CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
option(KAVRO_WERROR "" OFF)
option(KAVRO_BUILD_TESTS "" ON)
list(APPEND CMAKE_MODULE_PATH "$root/cmake")
include(KavroDefaults)
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
add_subdirectory("$root/native/framework/core" native/framework/core)
add_subdirectory("$root/native/framework/rooted_dir" native/framework/rooted_dir)
foreach(m ${modules[*]})
  if(EXISTS "$root/native/\${m}/CMakeLists.txt")
    add_subdirectory("$root/native/\${m}" native/\${m})
  endif()
endforeach()
CML
  build="$root/build/windows-lane"
  if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$lane_src" "$build/CMakeCache.txt"; then
    rm -rf "$build"
  fi
  cmake -S "$lane_src" -B "$build" "${args[@]}" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
fi

# The list is read once: grep -q closing the pipe early would fail ninja (pipefail) at random.
present=()
all_targets="$(ninja -C "$build" -t targets all 2>/dev/null)"
for t in "${targets[@]}"; do
  if grep -q "^$t.exe:\|^$t:" <<<"$all_targets"; then present+=("$t"); fi
done
echo "== build ${present[*]}"
# At the lowest priority: nothing waits for this build (see scripts/test.sh).
nice -n 19 cmake --build "$build" -j "$jobs" --target "${present[@]}"

# --- Wine prefix and display ------------------------------------------------------------------
scratch="$(mktemp -d /tmp/kavro-wine.XXXXXX)"
export WINEPREFIX="$scratch/prefix" HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINEARCH=win64
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

xvfb_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  if declare -F stop_private_pulse >/dev/null; then stop_private_pulse; fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# Windows and input need a display: a private Xvfb, stopped by its PID.
start_private_xvfb "$scratch" 1280x800x24 "windows lane"
# Sound for the audio engine's tests: Wine's winepulse finds the server through PULSE_SERVER.
# Without it Wine has no audio endpoint and those tests say so and skip.
if declare -F start_private_pulse >/dev/null; then
  start_private_pulse "$scratch" || { echo "windows lane: no PulseAudio server" >&2; exit 1; }
  # A known tone on the null sink: the microphone's Wine test hears it on the sink's monitor.
  if declare -F play_private_pulse_tone >/dev/null; then play_private_pulse_tone 997; fi
else
  echo "windows lane: scripts/tests/lib/pulse.sh is missing; the audio tests run without sound"
fi

# The order matters: otherwise ctest hangs on Wine's helper processes holding its pipe.
echo "== Wine prefix"
wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p
wine cmd /c exit >/dev/null 2>&1

# Tests known to fail now and then under Wine though they pass on Windows, by their ctest name, each
# with the reason beside it: only these are run once more when they fail. Every other failure
# stands, so a one-off failure of a real fault is seen.
wine_flaky=(
)

# Whether a failed test's program ended before its test began: its output has no "[ RUN" line.
# Wine has been seen to end a test program so, at random and under load, in a few hundredths of a
# second and without a word (LoopbackProbe.OpensStartsAndStopsASystemStreamWithoutOwnSound once,
# which passed on the next run). Such a test is run once more; one that began and failed stands.
never_began() {
  local log="$1" name="$2"
  [ -f "$log" ] || return 1
  ! awk -v t="Test: $name" '
    !inside && length($0) >= length(t) && substr($0, length($0) - length(t) + 1) == t { inside = 1; next }
    inside && /^<end of output>/ { exit }
    inside && index($0, "[ RUN      ]") { found = 1; exit }
    END { exit !found }' "$log"
}

is_wine_flaky() {
  local name="$1" known
  for known in ${wine_flaky[@]+"${wine_flaky[@]}"}; do [ "$known" = "$name" ] && return 0; done
  return 1
}

# The tests that hear the sound behind Wine share its one null sink and tone: they run one at a
# time, after the rest of their module. The rest run side by side, each test a process of its own in
# the one prefix: they touch only their own windows, registry keys and folders.
sound_tests='^(WineAudio|WineProcessLoopback|WineMicrophone|LoopbackProbe)\.'

# run_tests DIR CTEST-ARGS...: runs the tests of the module in DIR that CTEST-ARGS select; a failed
# one runs once more when it is known to be flaky under Wine or ended before it began. False when a
# failure stands.
run_tests() {
  local dir="$1" failed first_run name result=0
  shift
  ctest --test-dir "$dir" --output-on-failure --timeout 300 --no-tests=ignore "$@" </dev/null && return 0
  failed="$dir/Testing/Temporary/LastTestsFailed.log"
  [ -f "$failed" ] || return 1
  # The first run's output: each rerun writes its own over it.
  first_run="$scratch/first-run.log"
  cp "$dir/Testing/Temporary/LastTest.log" "$first_run" 2>/dev/null || : >"$first_run"
  while IFS=: read -r _ name; do
    if is_wine_flaky "$name" || never_began "$first_run" "$name"; then
      echo "== ctest: $name is known to be flaky under Wine, or ended before it began; once more"
      ctest --test-dir "$dir" --output-on-failure --timeout 300 -R "^${name}\$" </dev/null || result=1
    else
      result=1
    fi
  done <"$failed"
  return "$result"
}

status=0
for m in "${modules[@]}"; do
  dir="$build/native/$m"
  [ -f "$dir/CTestTestfile.cmake" ] || continue
  echo "== ctest $m (Wine)"
  run_tests "$dir" -j "$jobs" -E "$sound_tests" || status=1
  run_tests "$dir" -R "$sound_tests" || status=1
done
exit "$status"
