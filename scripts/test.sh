#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test
# inside the headless test desktop.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" -DVELMORA_WERROR=ON -DVELMORA_BUILD_TESTS=ON
build=${VELMORA_BUILD_DIR:-$root/build}
cd "$build"
"$root/scripts/test-desktop.sh" ctest --output-on-failure --timeout 600 -j "${VELMORA_TEST_JOBS:-$(nproc)}"
