#!/usr/bin/env bash
# Builds the web application (into dist/, which the executable embeds) and the native side.
#   scripts/build.sh [release|asan|tsan|dev] [extra cmake args...]
#   KAVRO_BUILD_TARGETS="a b": only those targets (and what they need), not the whole tree
# dev: the release build without tests and benchmarks, for scripts/run.sh (its settings point the
# program at the local development service).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
variant="${1:-release}"
shift || true

jobs="${KAVRO_JOBS:-$(nproc)}"
if [ "${KAVRO_SKIP_WEB_BUILD:-0}" != 1 ]; then
  "$root/scripts/build-web.sh"
fi

case "$variant" in
  # The program that people run has no test hooks; the sanitizer builds that the suites drive do.
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_TEST_HOOKS=OFF) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=Debug "-DKAVRO_SANITIZE=address,undefined" -DKAVRO_BUILD_BENCH=OFF -DKAVRO_TEST_HOOKS=ON) ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_SANITIZE=thread -DKAVRO_BUILD_BENCH=OFF -DKAVRO_TEST_HOOKS=ON) ;;
  dev) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_BUILD_TESTS=OFF -DKAVRO_BUILD_BENCH=OFF -DKAVRO_TEST_HOOKS=OFF) ;;
  *) echo "unknown build variant: $variant" >&2; exit 2 ;;
esac
# The sanitizer build compiles with clang: it needs about 40 % less processor time than GCC on
# this code (measured on the whole tree). The other builds, and the Windows lane's cross compiler,
# keep GCC's warnings in play.
[ "$variant" = asan ] && args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
[ "${CI:-}" = true ] && args+=(-DKAVRO_WERROR=ON)
# CI's sanitizer build keeps only line tables: its reports still name functions, files and lines,
# and the build is a tenth faster (a developer's build keeps full debug information).
[ "${CI:-}" = true ] && [ "$variant" = asan ] && args+=(-DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DKAVRO_SANITIZE_DEBUG_INFO=-g1)
# It also compiles our libraries and programs in groups of files (unity build), as the tests
# already are: about 6 % less processor time (measured, two clean builds each: 699 s against 742 s
# on average, runs spreading by 4 %). Everywhere else they still compile file by file, so a missing
# include or two files' clashing local names still fail a build.
[ "${CI:-}" = true ] && [ "$variant" = asan ] && args+=(-DKAVRO_UNITY_BUILD=ON)

echo "== native build ($variant)"
cmake -S "$root" -B "$root/build/$variant" -G Ninja "${args[@]}" "$@" >/dev/null
# Compiling runs at a lower priority: CI runs it beside suites that drive browsers and calls in
# real time, and those time out when a compiler takes their processor.
targets=()
[ -z "${KAVRO_BUILD_TARGETS:-}" ] || read -r -a targets <<<"--target $KAVRO_BUILD_TARGETS"
nice -n 10 cmake --build "$root/build/$variant" -j "$jobs" ${targets[@]+"${targets[@]}"}
