#!/usr/bin/env bash
# Sets up a fresh machine (packages, npm), builds, and runs every test suite of scripts/tests/.
# Each suite is run even when an earlier one failed.
#
# The suites run in lanes side by side, each lane in name order: the "native" lane (the sanitizer
# build and what reuses it), the "web" lane (everything without a lane of its own) and the
# "background" lane (builds that nothing waits for, compiled at the lowest priority). A suite names
# its lane on a "# lane: NAME" line. A suite that needs another one's work first says so on a
# "# after: NAME" line and waits until that suite has ended (when it runs at all): the desktop
# program's tests run in the web lane once the program is built, while the native lane compiles
# the rest. Much of a suite's time is waiting on a browser, a program or a service; the background
# lane's compiling takes only the processor time that the others leave. Its Windows suite goes
# first, so that the tests under Wine, which run one at a time, are not all that is left at the
# end. (More lanes of compiling were measured slower on two cores, 2,217 s against 1,884 s: the
# builds and the real-time suites took each other's processor.) Each suite's output is printed
# whole once it has finished. KAVRO_LANES=1 runs every suite one after another instead, with its
# output as it comes.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KAVRO_ROOT="$root"

"$root/scripts/install-deps.sh" || { echo "dependency installation failed" >&2; exit 1; }
# The Node that install-deps.sh brought, where the machine's does not serve.
# shellcheck source=lib/node.sh
. "$root/scripts/lib/node.sh"
kavro_use_node

# The web build is embedded by every native build: make it once for all suites.
"$root/scripts/build-web.sh" || { echo "web build failed" >&2; exit 1; }
export KAVRO_SKIP_WEB_BUILD=1

results="$(mktemp -d /tmp/kavro-test-results.XXXXXX)"
# A suite sees that it runs under this script (and in lanes, unless KAVRO_LANES=1).
[ "${KAVRO_LANES:-3}" = 1 ] || export KAVRO_TEST_RESULTS="$results"
trap 'rm -rf "$results"' EXIT

lane_of() { grep -m1 -oP '^# lane: \K\w+' "$1" || echo web; }
# The suites (names without .sh) that one must wait for.
after_of() { grep -m1 -oP '^# after: \K.*' "$1" || true; }

selected() {
  local name
  name="$(basename "$1" .sh)"
  [ -z "${KAVRO_ONLY:-}" ] || [[ "$name" == *"$KAVRO_ONLY"* ]]
}

# cpu_seconds FILE: the processor time (user + system) of finished children in FILE, the output
# of `times` (which must run in the lane's own shell, never in a command substitution).
cpu_seconds() {
  awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$1"
}

# run_suite SUITE STREAM: runs one suite, records its result; STREAM=1 prints as it goes.
run_suite() {
  local suite="$1" stream="$2" name start status log
  name="$(basename "$suite" .sh)"
  log="$results/$name.log"
  start=$(date +%s)
  times >"$results/$name.cpu0"
  if [ "$stream" = 1 ]; then
    echo
    echo "=================== suite $name"
    bash "$suite"
    status=$?
  else
    echo "=================== suite $name started at +$(( start - started )) s"
    bash "$suite" >"$log" 2>&1 </dev/null
    status=$?
  fi
  times >"$results/$name.cpu1"
  local took
  local now
  now=$(date +%s)
  took="in $(( now - start )) s, $(( $(cpu_seconds "$results/$name.cpu1") - $(cpu_seconds "$results/$name.cpu0") )) s of processor time (+$(( start - started )) to +$(( now - started )) s)"
  local verdict="passed"
  [ "$status" -eq 0 ] || verdict="FAILED"
  echo "$verdict" >"$results/$name.status"
  if [ "$stream" != 1 ]; then
    # One suite's output at a time, whole.
    (
      flock 8
      echo
      echo "=================== suite $name"
      cat "$log"
      echo "=================== suite $name $verdict $took"
    ) 8>"$results/print.lock"
  else
    echo "=================== suite $name $verdict $took"
  fi
}

# wait_for_suites SUITE: waits until every suite SUITE names on its "# after:" line has ended.
# One that is not selected is not waited for, nor one of the same lane (it has run before, or,
# named after this one, it would never start).
wait_for_suites() {
  local suite="$1" dep file
  for dep in $(after_of "$suite"); do
    file="$root/scripts/tests/$dep.sh"
    [ -f "$file" ] && selected "$file" || continue
    [ "$(lane_of "$file")" = "$(lane_of "$suite")" ] && continue
    until [ -e "$results/$dep.status" ]; do sleep 2; done
  done
}

run_lane() {
  local lane="$1" suite
  for suite in "$root"/scripts/tests/*.sh; do
    selected "$suite" || continue
    [ "$(lane_of "$suite")" = "$lane" ] || continue
    wait_for_suites "$suite"
    run_suite "$suite" 0
  done
}

started=$(date +%s)
if [ "${KAVRO_LANES:-3}" = 1 ]; then
  for suite in "$root"/scripts/tests/*.sh; do
    selected "$suite" && run_suite "$suite" 1
  done
else
  # Each lane in a shell of its own: a suite's processor time is counted from its lane's children.
  lanes=()
  for lane in $(for suite in "$root"/scripts/tests/*.sh; do lane_of "$suite"; done | sort -u); do
    run_lane "$lane" &
    lanes+=($!)
  done
  wait "${lanes[@]}"
fi

passed=0
failed_names=()
for status in "$results"/*.status; do
  [ -e "$status" ] || continue
  if [ "$(cat "$status")" = passed ]; then
    passed=$((passed + 1))
  else
    failed_names+=("$(basename "$status" .status)")
  fi
done

# A failed suite's end again, last: it holds the test runner's account of what failed, and the
# end of CI's output is what survives when the whole is too long to keep.
for name in "${failed_names[@]}"; do
  [ -f "$results/$name.log" ] || continue
  echo
  echo "=================== the end of $name, which failed"
  tail -n 150 "$results/$name.log"
done

echo
[ "${#failed_names[@]}" -eq 0 ] || echo "failed suites: ${failed_names[*]}"
echo "suites: $passed passed, ${#failed_names[@]} failed, in $(( $(date +%s) - started )) s"
[ "${#failed_names[@]}" -eq 0 ]
