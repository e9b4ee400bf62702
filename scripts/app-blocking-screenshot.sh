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
. scripts/lib/shots.sh
shots_need_files "cmake --build --preset ${build#build/} --target QLCore qlctl AppBlockingShots" "$core" "$qlctl" "$shots"
shots_need_tools "apt-get install xvfb python3" Xvfb python3
mkdir -p "$out"
out=$(cd "$out" && pwd)
shots_begin
ports=()
for i in 1 2; do
  shots_start_sim_core "$core" "data$i"
  ports+=("$shots_port")
done
ctl() { local port=$1; shift; "$qlctl" --host "127.0.0.1:$port" "$@"; }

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
