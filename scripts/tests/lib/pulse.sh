# Sourced by the suites that capture sound for real (the native suite, the engine's TSan lane,
# the Windows lane under Wine).
#
# start_private_pulse SCRATCH: starts a PulseAudio daemon of our own under SCRATCH/pulse (no
# system-wide mode, no D-Bus, no cookie, works as root) holding one null sink "kavro_null" (48 kHz
# stereo) as the default sink, with its monitor as the default source. Exports PULSE_SERVER,
# PULSE_RUNTIME_PATH, PULSE_STATE_PATH and PULSE_CLIENTCONFIG for every client started later
# (pactl, pacat, ALSA's "pulse" device, Wine's winepulse), and sets pulse_pid. The caller stops
# it with stop_private_pulse (which kills only that PID). Answers 1 when it does not come up.
#
# ALSA clients (PortAudio among them) also get a configuration of their own (ALSA_CONFIG_PATH)
# with just two devices, "pulse" and "default", both on this server. The system configuration
# names every plugin of libasound2-plugins, and PortAudio opens each one to probe it: that loads
# and unloads libav*, JACK and more at every PortAudio start, slowly, noisily, and with their
# initialisers' allocations lost to LeakSanitizer once they are unloaded.
start_private_pulse() {
  local scratch="$1" dir
  command -v pulseaudio >/dev/null && command -v pactl >/dev/null ||
    { echo "pulse: pulseaudio and pactl are needed (scripts/deps/wavecord.apt)" >&2; return 1; }
  dir="$scratch/pulse"
  mkdir -p "$dir/runtime" "$dir/state"
  chmod 700 "$dir/runtime"
  cat >"$dir/daemon.pa" <<PA
load-module module-null-sink sink_name=kavro_null rate=48000 channels=2
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
set-default-sink kavro_null
set-default-source kavro_null.monitor
PA
  cat >"$dir/alsa.conf" <<'ALSA'
pcm.pulse { type pulse }
ctl.pulse { type pulse }
pcm.!default { type pulse }
ctl.!default { type pulse }
ALSA
  cat >"$dir/client.conf" <<CONF
autospawn = no
CONF
  export PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state"
  export PULSE_CLIENTCONFIG="$dir/client.conf" PULSE_SERVER="unix:$dir/native"
  export ALSA_CONFIG_PATH="$dir/alsa.conf"
  # -n: no default configuration, only ours; the daemon never exits on idle and never forks, so
  # its PID is ours to stop. HOME points into the scratch folder so no cookie is written elsewhere.
  HOME="$dir" pulseaudio -n -F "$dir/daemon.pa" --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --disable-shm=yes --log-target=stderr --log-level=error \
    >"$dir/daemon.log" 2>&1 &
  pulse_pid=$!
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && return 0
    kill -0 "$pulse_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "pulse: the private PulseAudio daemon did not answer" >&2
  cat "$dir/daemon.log" >&2
  stop_private_pulse
  return 1
}

# stop_private_pulse: stops the daemon started by start_private_pulse (if any).
stop_private_pulse() {
  if [ -n "${pulse_pid:-}" ]; then
    kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
    pulse_pid=""
  fi
  return 0
}

# play_private_pulse_tone HZ: PulseAudio's own sine generator (amplitude 0.5) plays HZ into
# kavro_null until the daemon stops, so the sink's monitor (the default source, and so Wine's
# default capture endpoint) carries it. Exports KAVRO_PULSE_TONE_HZ for the tests that listen.
play_private_pulse_tone() {
  pactl load-module module-sine sink=kavro_null frequency="$1" >/dev/null || return 1
  export KAVRO_PULSE_TONE_HZ="$1"
}
