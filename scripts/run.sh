#!/usr/bin/env bash
# Installs what is needed, builds Quillon (Release) and runs QLCore in the foreground
# with its defaults: database under /var/lib/Marovane/Quillon, this machine's real traffic.
# Stop it with Ctrl+C. Extra arguments go to QLCore (see QLCore --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_BENCH=OFF >/dev/null
cmake --build --preset release --parallel "$(nproc)"
exec build/release/src/Core/QLCore "$@"
