# Sourced by the suites that need a display.
# start_private_xvfb SCRATCH GEOMETRY NAME: starts an Xvfb on a free display number (it picks one
# itself), exports DISPLAY and sets xvfb_pid; the caller stops it by that PID.
start_private_xvfb() {
  local scratch="$1" geometry="$2" name="$3" display=""
  exec 9<> "$scratch/displayfd"
  # -noreset: a server that resets when its last client leaves refuses connections meanwhile.
  # -r: no key autorepeat; on a loaded machine a key held a little long between xdotool's keydown
  # and keyup would otherwise be pressed again.
  Xvfb -displayfd 9 -screen 0 "$geometry" -nolisten tcp -noreset -r >"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    display="$(head -n1 "$scratch/displayfd" 2>/dev/null || true)"
    [ -n "$display" ] && break
    sleep 0.1
  done
  [ -n "$display" ] || { echo "$name: Xvfb did not start" >&2; cat "$scratch/xvfb.log"; return 1; }
  export DISPLAY=":$display"
}
