#!/usr/bin/env bash
# Runs a command inside a throw-away headless desktop: Xvfb, a private D-Bus
# session, an unlocked gnome-keyring and PulseAudio with a null sink as speaker
# and its remapped monitor as microphone. Everything started here is stopped
# afterwards by recorded PID.
#
#   scripts/test-desktop.sh COMMAND [ARGS...]
#
# Inside, DISPLAY, DBUS_SESSION_BUS_ADDRESS and PULSE_SERVER point at the
# desktop; VELMORA_SINK / VELMORA_MIC name the speaker and microphone.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 64
fi

if [ -z "${VELMORA_DESKTOP_SCRATCH:-}" ]; then
  # Outer half: a scratch home, then everything again under a private session bus.
  scratch=$(mktemp -d /tmp/velmora-desktop.XXXXXX)
  mkdir -p "$scratch/home" "$scratch/run" "$scratch/home/.config" "$scratch/home/.local/share" "$scratch/home/.cache"
  chmod 700 "$scratch/run"
  export VELMORA_DESKTOP_SCRATCH="$scratch"
  export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
  export XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share"
  export XDG_CACHE_HOME="$scratch/home/.cache"
  unset WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  set +e
  dbus-run-session -- "$0" "$@"
  rc=$?
  set -e
  rm -rf "$scratch"
  exit $rc
fi

scratch="$VELMORA_DESKTOP_SCRATCH"
pids=()
# Stops the services in the reverse order of their start, each gone before the
# next, so no client sees its server vanish and reports it as an error.
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "${pids[i]}" 2>/dev/null || break
      sleep 0.05
    done
    kill -9 "${pids[i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT

wait_for() { # seconds, description, command...
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then
      echo "test-desktop: $what did not come up" >&2
      return 1
    fi
    sleep 0.02
  done
}

# X server
: >"$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
wait_for 20 "Xvfb" test -s "$scratch/display"
export DISPLAY=":$(head -n1 "$scratch/display")"
export QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software
export XDG_SESSION_TYPE=x11

# Secret Service
printf 'velmora-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$scratch/keyring.log" 2>&1 &
pids+=($!)
has_secrets() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true'
}
wait_for 20 "gnome-keyring" has_secrets

# Sound server
cat >"$scratch/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native
load-module module-null-sink sink_name=ci_sink sink_properties=device.description=CISink
load-module module-remap-source master=ci_sink.monitor source_name=ci_mic source_properties=device.description=CIMic
set-default-sink ci_sink
set-default-source ci_mic
PA
mkdir -p "$XDG_RUNTIME_DIR/pulse"
pulseaudio -n -F "$scratch/pulse.pa" --daemonize=yes --exit-idle-time=-1 --use-pid-file=yes \
  --log-target="file:$scratch/pulse.log" >/dev/null 2>&1
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
wait_for 20 "PulseAudio" pactl info
pids+=("$(cat "$XDG_RUNTIME_DIR/pulse/pid")")
# An idle null sink delivers its monitor in 2-second bursts; a silent stream keeps it flowing.
pacat --playback --device=ci_sink --latency-msec=20 --format=s16le --rate=44100 --channels=2 /dev/zero \
  >"$scratch/pacat.log" 2>&1 &
pids+=($!)
export VELMORA_SINK=ci_sink VELMORA_MIC=ci_mic
# The first playback into a fresh server starts late and the sink drops ~2 s
# meanwhile; play a moment of silence once so tests start from a warm server.
sox -q -n -r 44100 -c 2 "$scratch/warmup.wav" trim 0 0.1
paplay --latency-msec=50 "$scratch/warmup.wav" >/dev/null 2>&1 || true

set +e
"$@"
rc=$?
set -e
exit $rc
