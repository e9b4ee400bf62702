#!/usr/bin/env bash
# Installs what is needed, builds and runs the whole test suite twice: once under
# AddressSanitizer+UBSan and once under ThreadSanitizer, then runs each fuzz target
# briefly. Any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
for preset in asan tsan; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --parallel "$jobs"
  echo "=== $preset: tests"
  ctest --preset "$preset"
done
# A short libFuzzer run over every parser of untrusted input.
scripts/fuzz-smoke.sh "${QUILLON_FUZZ_SECONDS:-20}"
echo "=== all tests passed"
