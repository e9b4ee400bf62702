#!/usr/bin/env bash
# Installs every build and test dependency of Quillon from Debian's archive.
# Idempotent: packages already present are not fetched again. Needs root.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # tests, benchmarks and fuzzing (libFuzzer comes with clang)
  clang libclang-rt-14-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  # service libraries
  libxxhash-dev libsqlite3-dev libicu-dev libssl-dev libpugixml-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: missing packages: ${missing[*]}; run as root (sudo $0)" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "install-deps: all packages present"
fi
