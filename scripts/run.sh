#!/usr/bin/env bash
# Installs what is missing, builds what is out of date, starts the local development service, the
# media room beside it (calls and voice channels) and the desktop program pointed at them. Both
# servers end when the last copy of the program has ended (a restart from the program replaces the
# process run.sh started).
#   KAVRO_DEV_SERVICE_PORT  port of the development service (default 8790); the program follows it.
#   KAVRO_MEDIA_ROOM_PORT   port of the media room (default 7880); the service's voice tokens name it.
#   --verbose               the development service prints one line per request (every other
#                           argument goes to the program).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
port="${KAVRO_DEV_SERVICE_PORT:-8790}"
service_url="http://127.0.0.1:$port"
room_port="${KAVRO_MEDIA_ROOM_PORT:-7880}"

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if port_taken "$port"; then
  echo "run.sh: port $port is taken (another development service or program is listening);" >&2
  echo "        end it, or choose another port with KAVRO_DEV_SERVICE_PORT" >&2
  exit 1
fi
if [ "$room_port" = "$port" ] || port_taken "$room_port"; then
  echo "run.sh: port $room_port is taken (another media room is listening, or the service's port);" >&2
  echo "        end it, or choose another port with KAVRO_MEDIA_ROOM_PORT" >&2
  exit 1
fi

"$root/scripts/install-deps.sh"
# The Node that install-deps.sh brought, where the machine's does not serve.
# shellcheck source=lib/node.sh
. "$root/scripts/lib/node.sh"
kavro_use_node
# The web application's service addresses are build settings; the default port keeps the same
# web build as the test suites, so switching between the two commands rebuilds nothing.
[ "$port" = 8790 ] || export VITE_KAVRO_DEV_SERVICE_URL="$service_url"
"$root/scripts/build.sh" dev "-DKAVRO_DISTRIBUTION_HOST=$service_url"
bin="$root/build/dev/native/src/shell/kavronet-desktop"

# Each server runs in a process group of its own (npm, tsx and node), ended as a whole.
groups=()
stop_servers() {
  local group
  for group in "${groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
  for group in "${groups[@]}"; do
    for _ in $(seq 1 50); do kill -0 -- "-$group" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$group" 2>/dev/null || true
  done
}
trap stop_servers EXIT

# The room tells the service who leaves it, as a media server tells the real one.
setsid bash -c 'cd "$1" && exec npm start --silent -- --port "$2" --webhook-url "$3"' media-room \
  "$root/testing/media-room" "$room_port" "$service_url/__control/media-room/webhook" &
room=$!
groups+=("$room")
service_args=()
program_args=()
for arg in "$@"; do
  if [ "$arg" = --verbose ]; then service_args+=(--verbose); else program_args+=("$arg"); fi
done
setsid bash -c 'cd "$1" && shift && exec npm start --silent -- "$@"' service \
  "$root/testing/dev-service" --port "$port" --livekit-url "ws://127.0.0.1:$room_port" \
  ${service_args[@]+"${service_args[@]}"} &
service=$!
groups+=("$service")
for _ in $(seq 1 150); do
  kill -0 "$service" 2>/dev/null || { echo "run.sh: the development service did not start" >&2; exit 1; }
  kill -0 "$room" 2>/dev/null || { echo "run.sh: the media room did not start" >&2; exit 1; }
  curl -sf "$service_url/health" >/dev/null 2>&1 && port_taken "$room_port" && break
  sleep 0.2
done
curl -sf "$service_url/health" >/dev/null 2>&1 || { echo "run.sh: the development service does not answer on $service_url" >&2; exit 1; }
port_taken "$room_port" || { echo "run.sh: the media room does not listen on port $room_port" >&2; exit 1; }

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
log_file="${XDG_DATA_HOME:-$HOME/.local/share}/com.kavronet.desktop.client/logs/KAVRO.log"
echo
echo "KAVRO is starting against the development service at $service_url (media room on port $room_port)."
echo "  Sign in with alice / alice123 (more accounts in testing/dev-service/README.md)."
echo "  The program's log: $log_file"
status=0
# The program's standard output is its log, which that file keeps: the terminal stays readable (its
# error output, where the web engine and Qt speak, still shows here).
KAVRO_RUN_MARK="$mark" "$bin" ${program_args[@]+"${program_args[@]}"} >/dev/null || status=$?
while copies_running; do sleep 1; done
[ "$status" -eq 0 ] || echo "run.sh: the program ended with status $status; its log: $log_file" >&2
exit "$status"
