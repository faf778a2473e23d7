#!/usr/bin/env bash
# Installs what is missing, builds what is out of date, starts the local development service and
# the desktop program pointed at it. The service ends when the last copy of the program has ended
# (a restart from the program replaces the process run.sh started).
#   KAVRO_DEV_SERVICE_PORT  port of the development service (default 8790); the program follows it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
port="${KAVRO_DEV_SERVICE_PORT:-8790}"
service_url="http://127.0.0.1:$port"

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "run.sh: port $port is taken (another development service or program is listening);" >&2
  echo "        end it, or choose another port with KAVRO_DEV_SERVICE_PORT" >&2
  exit 1
fi

"$root/scripts/install-deps.sh"
# The web application's service addresses are build settings; the default port keeps the same
# web build as the test suites, so switching between the two commands rebuilds nothing.
[ "$port" = 8790 ] || export VITE_KAVRO_DEV_SERVICE_URL="$service_url"
"$root/scripts/build.sh" dev "-DKAVRO_DISTRIBUTION_HOST=$service_url"
bin="$root/build/dev/native/src/shell/kavronet-desktop"

# The service runs in a process group of its own (npm, tsx and node), ended as a whole.
setsid bash -c 'cd "$1" && exec npm start --silent -- --port "$2"' service "$root/testing/dev-service" "$port" &
service=$!
stop_service() {
  kill -TERM -- "-$service" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 -- "-$service" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL -- "-$service" 2>/dev/null || true
}
trap stop_service EXIT
for _ in $(seq 1 150); do
  kill -0 "$service" 2>/dev/null || { echo "run.sh: the development service did not start" >&2; exit 1; }
  curl -sf "$service_url/health" >/dev/null 2>&1 && break
  sleep 0.2
done
curl -sf "$service_url/health" >/dev/null 2>&1 || { echo "run.sh: the development service does not answer on $service_url" >&2; exit 1; }

# Every copy of the program started from here, restarted ones included, carries this mark.
mark="$$-$(date +%s%N)"
copies_running() {
  local environ
  for environ in /proc/[0-9]*/environ; do
    grep -qzx "KAVRO_RUN_MARK=$mark" "$environ" 2>/dev/null && return 0
  done
  return 1
}

# Running as root (containers, CI machines) the web engine's sandbox cannot start.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
status=0
KAVRO_RUN_MARK="$mark" "$bin" "$@" || status=$?
while copies_running; do sleep 1; done
exit "$status"
