#!/usr/bin/env bash
# Global hotkeys for real under X11: a private Xvfb, another client's window holding the focus,
# keys typed with xdotool, the X11 input hook turning them into hotkey events.
# lane: native
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib/xvfb.sh"
root="${KAVRO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"

for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "x11 suite: $tool is missing" >&2; exit 1; }
done

# The test comes from the sanitizer build of the native suite (built here if that suite has not run).
build="$root/build/asan"
[ -x "$build/native/src/global_keys/global_keys_test" ] || "$root/scripts/build.sh" asan

scratch="$(mktemp -d /tmp/kavro-x11.XXXXXX)"
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

start_private_xvfb "$scratch" 1024x768x24 "x11 suite"

test_bin="$(find "$build" -name global_keys_test -type f -perm -u+x | head -n1)"
# A skip here would hide a broken hook: the suite wants the X11 tests to run.
out="$scratch/x11.log"
"$test_bin" --gtest_filter='X11InputHook.*' </dev/null | tee "$out"
if grep -q "SKIPPED" "$out"; then
  echo "x11 suite: the X11 hook test was skipped" >&2
  exit 1
fi
