#!/usr/bin/env bash
# Installs what is missing, builds and starts Velmora on the current desktop.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" -DVELMORA_BUILD_TESTS=OFF
build=${VELMORA_BUILD_DIR:-$root/build}
exec "$build/app/velmora" "$@"
