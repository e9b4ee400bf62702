#!/usr/bin/env bash
# Takes the picture of the application blocking window for docs/screenshots/: two QLCore
# services (simulated packet backend) in a temporary folder, each given its own auto-block
# rules with qlctl (some naming paths that exist on this machine, some not, which the
# window shows grey), and the window the console opens for both, under Xvfb.
# Everything runs as the calling user and is removed at the end.
#
#   scripts/app-blocking-screenshot.sh [BUILD_DIR] [OUT_DIR]   (defaults: build/asan docs/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
out=${2:-docs/screenshots}
core=$build/src/Core/QLCore
qlctl=$build/tools/qlctl/qlctl
shots=$build/tests/GUI/AppBlockingShots
for f in "$core" "$qlctl" "$shots"; do
  [[ -x $f ]] || { echo "missing $f: cmake --build --preset ${build#build/} --target QLCore qlctl AppBlockingShots" >&2; exit 1; }
done
for tool in Xvfb python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install xvfb python3)" >&2; exit 1; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
tmp=$(mktemp -d)
pids=()
cleanup() {
  set +e
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  sleep 0.5
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
export ASAN_OPTIONS=detect_leaks=0 LC_ALL=C.UTF-8

printf '[Parameters]\nLocalOnly=1\n' >"$tmp/QLService.conf"
ports=()
for i in 1 2; do
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  "$core" --backend sim --data-dir "$tmp/data$i" --config "$tmp/QLService.conf" --port "$port" >"$tmp/core$i.log" 2>&1 &
  pids+=($!)
  ports+=("$port")
done
ctl() { local port=$1; shift; "$qlctl" --host "127.0.0.1:$port" "$@"; }
for port in "${ports[@]}"; do
  for _ in $(seq 1 100); do ctl "$port" autoblock list >/dev/null 2>&1 && break; sleep 0.2; done
  ctl "$port" autoblock list >/dev/null || { cat "$tmp"/core*.log >&2; exit 1; }
done

# The first computer blocks a script language, a local programs folder and a game that is
# not installed; the second shares the script language and blocks a downloads folder that
# does not exist there.
for rule in /usr/bin/perl '/usr/local/bin/*' /opt/Steam/steam.sh /usr/bin/python3; do ctl "${ports[0]}" autoblock add "$rule"; done
for rule in /usr/bin/perl '/home/guest/Downloads/*'; do ctl "${ports[1]}" autoblock add "$rule"; done

display=:82
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
sleep 1
# No session bus here: Qt's accessibility bridge would wait for one that never answers.
DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$tmp DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-bus "$shots" "$out/app-blocking-window.png" \
  "127.0.0.1:${ports[0]}" "127.0.0.1:${ports[1]}"
