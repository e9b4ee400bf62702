#!/usr/bin/env bash
# Installs what is needed, builds Quillon (Release), starts QLCore with its defaults
# (database under /var/lib/Marovane/Quillon, this machine's real traffic) and shows it:
# with a display (DISPLAY or WAYLAND_DISPLAY set) the console QLGUI connected to it, else
# the live per-program table of `qlctl top` in this terminal. Ending the console ("Exit" in
# its File or notification-area menu; closing the window only hides it) or Ctrl+C ends
# the table and stops QLCore. Extra arguments go to QLCore (see QLCore --help); QLCore's
# own messages are kept in build/release/QLCore.log.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_BENCH=OFF >/dev/null
cmake --build --preset release --parallel "$(nproc)"

core=build/release/src/Core/QLCore
qlctl=build/release/tools/qlctl/qlctl
gui=build/release/src/GUI/QLGUI
log=build/release/QLCore.log
port=8702
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  [[ ${args[i]} == --port ]] && port=${args[i + 1]:-8702}
done

"$core" "$@" >"$log" 2>&1 &
core_pid=$!
stop_core() {
  if kill -0 "$core_pid" 2>/dev/null; then
    kill -TERM "$core_pid" 2>/dev/null || true
    wait "$core_pid" 2>/dev/null || true
  fi
}
trap stop_core EXIT
trap 'exit 130' INT TERM

# Wait until the command server answers (QLCore opens it after the packet threads).
for _ in $(seq 1 100); do
  if ! kill -0 "$core_pid" 2>/dev/null; then
    echo "QLCore stopped during start-up:" >&2
    cat "$log" >&2
    exit 1
  fi
  if "$qlctl" --host "127.0.0.1:$port" top --once >/dev/null 2>&1; then break; fi
  sleep 0.2
done
if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} && -x $gui ]]; then
  # The service is added to the console's device list unless it is there already.
  "$gui" --connect "127.0.0.1:$port"
else
  "$qlctl" --host "127.0.0.1:$port" top
fi
