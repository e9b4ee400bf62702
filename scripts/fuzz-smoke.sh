#!/usr/bin/env bash
# Builds every libFuzzer target (CMake targets named *Fuzz) with clang in build/fuzz and
# runs each for a few seconds: a smoke test for CI, not a fuzzing campaign.
#   scripts/fuzz-smoke.sh [seconds-per-target]    (default 30)
# FUZZ_BUILD_DIR chooses another build directory (default build/fuzz). A directory that
# is already configured with clang is built as it is: the AddressSanitizer test build
# (build/asan) holds the fuzz targets, so the test command reuses its objects instead of
# building the tree a third time. Targets run side by side, one per core (FUZZ_JOBS).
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

if ! grep -qs '^CMAKE_CXX_COMPILER:.*clang' "$build/CMakeCache.txt"; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLON_SANITIZE= -DQUILLON_BUILD_BENCH=OFF >/dev/null
fi
jobs=${FUZZ_JOBS:-$(nproc)}

mapfile -t targets < <(ninja -C "$build" -t targets all | sed -n 's/^\([A-Z][A-Za-z0-9_]*Fuzz\): phony$/\1/p' | sort -u)
if ((${#targets[@]} == 0)); then
  echo "fuzz-smoke: no *Fuzz targets in $build (is the compiler clang?)" >&2
  exit 1
fi

echo "=== fuzz-smoke: building ${targets[*]}"
cmake --build "$build" --target "${targets[@]}" --parallel "$(nproc)"

# Each target's output goes to its own log, shown whole when it fails (and its last
# lines when it passes), so runs side by side do not interleave.
logs=$build/fuzz-logs
mkdir -p "$logs"
run_target() {
  local target=$1 binary corpus artifacts args dirs
  binary=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
  [[ -n $binary ]] || { echo "fuzz-smoke: $target was built but not found" >&2; return 1; }
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/")
  [[ -f tests/fuzz/$target.dict ]] && args+=(-dict="tests/fuzz/$target.dict")
  dirs=("$corpus")
  [[ -d tests/fuzz/corpus/$target ]] && dirs+=("tests/fuzz/corpus/$target")
  "$binary" "${args[@]}" "${dirs[@]}" >"$logs/$target.log" 2>&1
}
failed=()
pids=()
names=()
finish_one() { # waits for the oldest running target
  local pid=${pids[0]} name=${names[0]}
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
  if wait "$pid"; then
    tail -n 3 "$logs/$name.log"
  else
    echo "=== fuzz-smoke: $name FAILED" >&2
    cat "$logs/$name.log" >&2
    failed+=("$name")
  fi
}
for target in "${targets[@]}"; do
  ((${#pids[@]} < jobs)) || finish_one
  echo "=== fuzz-smoke: $target for ${seconds}s"
  run_target "$target" &
  pids+=($!)
  names+=("$target")
done
while ((${#pids[@]})); do finish_one; done
if ((${#failed[@]})); then
  echo "fuzz-smoke: findings in ${failed[*]}; reproducers in $build/artifacts/" >&2
  exit 1
fi
echo "=== fuzz-smoke: no findings"
