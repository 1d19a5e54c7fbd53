#!/usr/bin/env bash
# Builds Velmora and its tests with AddressSanitizer and UndefinedBehaviorSanitizer
# into ./build-sanitize (or $VELMORA_BUILD_DIR) and runs the tests inside the
# headless desktop; the velmora and helper programs the tests start are the
# sanitized builds too. Every report, a child process's as well, is written to
# a folder and shown at the end; the run fails on any report or failed test.
#
#   scripts/sanitize.sh [CTEST ARGS...]     e.g. -R tst_audio
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMORA_BUILD_DIR:-$root/build-sanitize}
sanitize="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
# Linked in: with the shared runtimes, UBSan ignores log_path and writes to stderr,
# where a child process's report may go unseen.
runtimes="-static-libasan -static-libubsan"
VELMORA_BUILD_DIR=$build "$root/scripts/build.sh" -DVELMORA_BUILD_TESTS=ON \
  "-DCMAKE_C_FLAGS=$sanitize" "-DCMAKE_CXX_FLAGS=$sanitize" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined $runtimes" \
  "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined"

reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
# Whole allocation stacks (the frame-pointer unwinder stops inside the Qt and
# system libraries). Leaks are not checked: Qt, fontconfig and the graphics
# stack keep what they allocate until exit.
export ASAN_OPTIONS="fast_unwind_on_malloc=0:detect_leaks=0:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan"
# A sanitized test runs a few times slower than the watchdog expects.
export QTEST_FUNCTION_TIMEOUT=1800000

cd "$build"
set +e
"$root/scripts/test-desktop.sh" ctest --output-on-failure --timeout 600 -j "${VELMORA_TEST_JOBS:-$(nproc)}" "$@"
rc=$?
set -e
if compgen -G "$reports/*" >/dev/null; then
  for report in "$reports"/*; do
    echo "=== $report" >&2
    cat "$report" >&2
  done
  echo "sanitize: the reports above were written (kept in $reports)" >&2
  rc=1
fi
exit $rc
