#!/usr/bin/env bash
# Installs what is missing, builds and starts Velmora on the current desktop.
#
# Without VELMORA_SERVICE_BASE_URL, Velmora talks to a local stand-in of the
# maker's service (tools/velmora_local_service.cpp): it is started here on a
# free port of 127.0.0.1, stores a local session in the keyring when none is
# stored, answers every dictation with how much audio it heard, and is stopped
# when Velmora exits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Velmora is a desktop program: say so before a long build, not after it.
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no X display (DISPLAY is not set). Run this from a terminal inside your X11 desktop session." >&2
  exit 1
fi
if [ "${XDG_SESSION_TYPE:-}" = wayland ]; then
  echo "run: this is a Wayland session; Velmora's hotkey and pasting need an X11 session (it will start and say so)." >&2
fi
"$root/scripts/install-deps.sh"
if ! xdpyinfo >/dev/null 2>&1; then
  echo "run: the X display $DISPLAY does not answer. Run this from a terminal inside your X11 desktop session." >&2
  exit 1
fi
# A build folder of its own: the tests' folder (./build) keeps its tests.
build=${VELMORA_RUN_BUILD_DIR:-$root/build-run}
VELMORA_BUILD_DIR="$build" "$root/scripts/build.sh" -DVELMORA_BUILD_TESTS=OFF

# The browser hands sign-in callbacks to whatever handles Velmora's URL
# schemes: this build, for the Google client id in force.
client_id=${VELMORA_GOOGLE_CLIENT_ID-$(sed -n 's/^VELMORA_GOOGLE_CLIENT_ID:STRING=//p' "$build/CMakeCache.txt")}
"$root/scripts/install-desktop-entry.sh" "$build/app/velmora" "$client_id"

if [ -n "${VELMORA_SERVICE_BASE_URL:-}" ]; then
  exec "$build/app/velmora" "$@"
fi

origin_file=$(mktemp)
"$build/tools/velmora_local_service" --seed-session >"$origin_file" &
service=$!
stop_service() {
  kill "$service" 2>/dev/null || true
  wait "$service" 2>/dev/null || true
  rm -f "$origin_file"
}
trap stop_service EXIT

for _ in $(seq 1 200); do
  [ -s "$origin_file" ] && break
  if ! kill -0 "$service" 2>/dev/null; then
    echo "run: the local stand-in service did not start" >&2
    exit 1
  fi
  sleep 0.05
done
origin=$(head -n1 "$origin_file")
if [ -z "$origin" ]; then
  echo "run: the local stand-in service did not say where it listens" >&2
  exit 1
fi
echo "run: Velmora uses the local stand-in service at $origin"
export VELMORA_SERVICE_BASE_URL="$origin" VELMORA_SECURE_TOKEN_HOST="$origin"

set +e
"$build/app/velmora" "$@"
status=$?
set -e
exit $status
