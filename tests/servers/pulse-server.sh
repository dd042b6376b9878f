#!/usr/bin/env bash
# A headless PulseAudio server for the tests: a null sink "speakers" (record
# what was played from speakers.monitor) and a microphone "mic" fed through a
# second null sink "mic_feed" (play into it with paplay --device=mic_feed).
#
#   source tests/servers/pulse-server.sh start   # exports PULSE_* for clients
#   tests/servers/pulse-server.sh stop
#   tests/servers/pulse-server.sh start-without-sinks   # a server with no device at all
# QB_PULSE_DIR picks the server's folder, so several servers can run at once.
set -euo pipefail

runtime="${QB_PULSE_DIR:-/tmp/quibbet-pulse-$(id -u)}"

start() {
  local devices="${1:-yes}"
  stop_quietly
  mkdir -p "$runtime/state"
  echo "load-module module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0 socket=$runtime/native" \
    > "$runtime/server.pa"
  [ "$devices" = yes ] && cat >> "$runtime/server.pa" <<PA
load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers rate=48000
load-module module-null-sink sink_name=mic_feed sink_properties=device.description=MicFeed rate=48000
load-module module-remap-source source_name=mic master=mic_feed.monitor source_properties=device.description=Microphone
set-default-sink speakers
set-default-source mic
# An idle null sink renders 2 s blocks; a permanent quiet stream into each one
# clocks it the way a sound card is clocked: blocks of 10 ms (a third of the
# loopback's latency) whatever else plays, so new streams start within
# milliseconds. Streams that ask for less make the blocks smaller while they last.
load-module module-null-source source_name=quiet_speakers rate=48000
load-module module-loopback source=quiet_speakers sink=speakers latency_msec=30 source_dont_move=1 sink_dont_move=1
load-module module-null-source source_name=quiet_mic rate=48000
load-module module-loopback source=quiet_mic sink=mic_feed latency_msec=30 source_dont_move=1 sink_dont_move=1
PA
  export PULSE_RUNTIME_PATH="$runtime"
  export PULSE_STATE_PATH="$runtime/state"
  export PULSE_SERVER="unix:$runtime/native"
  export PULSE_COOKIE="$runtime/cookie"
  unset PULSE_SINK PULSE_SOURCE
  # As a desktop's sound server runs: its device threads with real-time
  # scheduling and the rest at raised priority where the system allows it (it
  # goes on without them where it does not), so a machine whose every CPU is
  # busy still gets its blocks on time.
  pulseaudio --daemonize=yes --use-pid-file=yes --exit-idle-time=-1 --disallow-exit=yes \
    --realtime=yes --high-priority=yes --log-target=file:"$runtime/log" -n -F "$runtime/server.pa"
  for _ in $(seq 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl info >/dev/null
  if [ "$devices" = yes ]; then
    pactl suspend-sink speakers 1 && pactl suspend-sink speakers 0
    pactl suspend-sink mic_feed 1 && pactl suspend-sink mic_feed 0
  fi
}

stop_quietly() {
  if [ -f "$runtime/pid" ]; then
    kill "$(cat "$runtime/pid")" 2>/dev/null || true
    sleep 0.2
  fi
  PULSE_RUNTIME_PATH="$runtime" pulseaudio --kill 2>/dev/null || true
  rm -rf "$runtime"
}

case "${1:-}" in
  start) start yes ;;
  start-without-sinks) start no ;;
  stop) stop_quietly ;;
  *) echo "usage: pulse-server.sh start|stop" >&2; return 2 2>/dev/null || exit 2 ;;
esac
