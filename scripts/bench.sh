#!/usr/bin/env bash
# Builds and runs every benchmark inside the headless test desktop; each prints its figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" -DVELMORA_BUILD_TESTS=ON
build=${VELMORA_BUILD_DIR:-$root/build}
"$root/scripts/test-desktop.sh" cmake --build "$build" --target bench
