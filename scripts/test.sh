#!/usr/bin/env bash
# Sets up a fresh machine (packages, npm), builds, and runs every test suite of scripts/tests/.
# Each suite is run even when an earlier one failed.
#
# The suites run in lanes side by side, each lane one suite at a time in name order. A suite names
# its lane on a "# lane: NAME" line ("web" without one). A suite that needs another lane's suite
# first says so on a "# after: NAME" line and waits until that suite has ended (when it runs at
# all), letting its lane's next suites go first meanwhile. The lanes: "native" compiles the
# sanitizer build (the program first) and runs its unit tests; "web" runs the browser's end-to-end
# suites and, once the program is built, the web application's checks, whose processor time would
# otherwise hold the program back; "desktop" runs the program's end-to-end suites once it is built;
# "background" and "tsan" compile the Windows lane and the ThreadSanitizer build at the lowest
# priority, so that their compiling takes only the processor time that the others leave. Much of an
# end-to-end suite's time is waiting on a browser, a program or a service; the priorities keep the
# processor theirs when they need it (end-to-end suites first, then the web checks, then the
# sanitizer build, then the two background builds), and the compilers fill the rest. Each suite's
# output is printed whole once it has finished, with its start and end in seconds since the suites
# began. A lane whose suites need only the Debian packages (a "# needs: debian" line) begins
# while the npm packages are installed and the web application is built; the others begin after
# that set-up. KAVRO_LANES=1 runs every suite one after another instead, after the set-up, with its
# output as it comes.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KAVRO_ROOT="$root"

# set_up: the npm packages (and the Node they need), then the web build, which every native build
# embeds: made once for all suites.
set_up() {
  "$root/scripts/install-deps.sh" npm || { echo "dependency installation failed" >&2; return 1; }
  # The Node that install-deps.sh brought, where the machine's does not serve.
  # shellcheck source=lib/node.sh
  . "$root/scripts/lib/node.sh"
  kavro_use_node
  "$root/scripts/build-web.sh" || { echo "web build failed" >&2; return 1; }
  export KAVRO_SKIP_WEB_BUILD=1
}

"$root/scripts/install-deps.sh" debian || { echo "dependency installation failed" >&2; exit 1; }

results="$(mktemp -d /tmp/kavro-test-results.XXXXXX)"
# A suite sees that it runs under this script (and in lanes, unless KAVRO_LANES=1).
[ "${KAVRO_LANES:-3}" = 1 ] || export KAVRO_TEST_RESULTS="$results"
trap 'rm -rf "$results"' EXIT

lane_of() { grep -m1 -oP '^# lane: \K\w+' "$1" || echo web; }
# Whether a suite needs only the Debian packages, not the npm ones nor the web build.
early() { grep -q '^# needs: debian$' "$1"; }
# Whether every selected suite of a lane is early: such a lane starts during the set-up.
early_lane() {
  local suite
  for suite in "$root"/scripts/tests/*.sh; do
    selected "$suite" && [ "$(lane_of "$suite")" = "$1" ] && ! early "$suite" && return 1
  done
  return 0
}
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

# ready SUITE: whether every suite that SUITE names on its "# after:" line has ended. One that is not
# selected is not waited for, nor one of the same lane (the lane's order says when it runs).
ready() {
  local suite="$1" dep file
  for dep in $(after_of "$suite"); do
    file="$root/scripts/tests/$dep.sh"
    [ -f "$file" ] && selected "$file" || continue
    [ "$(lane_of "$file")" = "$(lane_of "$suite")" ] && continue
    [ -e "$results/$dep.status" ] || return 1
  done
}

# run_lane LANE: the lane's suites one at a time in name order, except that one still waiting for
# another lane's suite lets the lane's next ready one go first.
run_lane() {
  local lane="$1" suite next i pending=()
  for suite in "$root"/scripts/tests/*.sh; do
    selected "$suite" && [ "$(lane_of "$suite")" = "$lane" ] && pending+=("$suite")
  done
  while [ "${#pending[@]}" -gt 0 ]; do
    next=""
    for i in "${!pending[@]}"; do
      if ready "${pending[$i]}"; then
        next="${pending[$i]}"
        unset 'pending[i]'
        pending=(${pending[@]+"${pending[@]}"})
        break
      fi
    done
    if [ -z "$next" ]; then
      sleep 2
      continue
    fi
    run_suite "$next" 0
  done
}

if [ "${KAVRO_LANES:-3}" = 1 ]; then
  set_up || exit 1
  started=$(date +%s)
  for suite in "$root"/scripts/tests/*.sh; do
    selected "$suite" && run_suite "$suite" 1
  done
else
  # Each lane in a shell of its own: a suite's processor time is counted from its lane's children.
  # The lanes whose suites need only the Debian packages compile during the set-up already.
  started=$(date +%s)
  all_lanes="$(for suite in "$root"/scripts/tests/*.sh; do lane_of "$suite"; done | sort -u)"
  lanes=()
  for lane in $all_lanes; do
    early_lane "$lane" || continue
    run_lane "$lane" &
    lanes+=($!)
  done
  if set_up; then
    echo "=================== set-up (npm packages, web build) done at +$(( $(date +%s) - started )) s"
    for lane in $all_lanes; do
      early_lane "$lane" && continue
      run_lane "$lane" &
      lanes+=($!)
    done
  else
    set_up_failed=1
  fi
  wait ${lanes[@]+"${lanes[@]}"}
  [ -z "${set_up_failed:-}" ] || exit 1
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
