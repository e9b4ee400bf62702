#!/usr/bin/env bash
# Builds every libFuzzer target (CMake targets named *Fuzz) with clang in build/fuzz and
# runs each for a few seconds: a smoke test for CI, not a fuzzing campaign.
#   scripts/fuzz-smoke.sh [seconds-per-target]    (default 30)
# FUZZ_BUILD_DIR chooses another build directory (default build/fuzz).
# Seeds come from tests/fuzz/corpus/<Target>/ and tokens from tests/fuzz/<Target>.dict when
# present; inputs the run discovers go to <build>/corpus/<Target>/, so the tree stays
# clean. A crash, sanitizer report or leak fails the script and leaves the reproducer in
# <build>/artifacts/<Target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "fuzz-smoke: seconds must be a positive whole number, not '$seconds'" >&2
  exit 2
fi
build=${FUZZ_BUILD_DIR:-build/fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLON_SANITIZE= -DQUILLON_BUILD_BENCH=OFF >/dev/null

mapfile -t targets < <(ninja -C "$build" -t targets all | sed -n 's/^\([A-Z][A-Za-z0-9_]*Fuzz\): phony$/\1/p' | sort -u)
if ((${#targets[@]} == 0)); then
  echo "fuzz-smoke: no *Fuzz targets in $build (is the compiler clang?)" >&2
  exit 1
fi

echo "=== fuzz-smoke: building ${targets[*]}"
cmake --build "$build" --target "${targets[@]}" --parallel "$(nproc)"

for target in "${targets[@]}"; do
  binary=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
  [[ -n $binary ]] || { echo "fuzz-smoke: $target was built but not found" >&2; exit 1; }
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/")
  [[ -f tests/fuzz/$target.dict ]] && args+=(-dict="tests/fuzz/$target.dict")
  dirs=("$corpus")
  [[ -d tests/fuzz/corpus/$target ]] && dirs+=("tests/fuzz/corpus/$target")
  echo "=== fuzz-smoke: $target for ${seconds}s"
  "$binary" "${args[@]}" "${dirs[@]}"
done
echo "=== fuzz-smoke: no findings"
