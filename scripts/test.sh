#!/usr/bin/env bash
# Installs what is needed, builds and runs the whole test suite twice: once under
# AddressSanitizer+UBSan and once under ThreadSanitizer, then runs each fuzz target
# briefly. Any finding fails the run. bench/test-time.sh times each phase of a cold run.
#
# Both test builds are unity builds with line-table debug information, linked with mold
# (CMakePresets.json). The AddressSanitizer build uses clang, so it holds the fuzz targets
# too and the fuzz smoke reuses its objects. Run again, it rebuilds what changed and runs
# only the test programs whose executables, the programs they start or the tree's other
# files changed since they last passed (QUILLON_TEST_ALL=1 runs every one).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
for preset in asan tsan; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --parallel "$jobs"
  echo "=== $preset: tests"
  # Programs that passed before and have not changed since are not run again.
  unchanged=$(python3 scripts/lib/test_cache.py exclude "build/$preset")
  ctest --preset "$preset" --no-label-summary ${unchanged:+--label-exclude "$unchanged"}
  python3 scripts/lib/test_cache.py record "build/$preset"
done
# A short libFuzzer run over every parser of untrusted input.
FUZZ_BUILD_DIR=build/asan scripts/fuzz-smoke.sh "${QUILLON_FUZZ_SECONDS:-20}"
echo "=== all tests passed"
