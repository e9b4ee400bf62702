#!/usr/bin/env bash
# Takes the pictures of the usage reports and the limit dialogs for docs/screenshots/:
# QLCore (simulated packet backend) in a temporary folder, its usage table holding May
# 2024 for three programs (one with a non-ASCII name, one whose description carries
# quotes and markup); the HTML report qlctl saves from it, as headless Chromium shows it;
# the limit dialog (bytes and bits) for a running program whose limits qlctl set, the
# device-settings dialog and the hourly usage chart, filled from the service under Xvfb.
# Everything runs as the calling user and is removed at the end.
#
#   scripts/usage-screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build/asan docs/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
out=${2:-docs/screenshots}
core=$build/src/Core/QLCore
qlctl=$build/tools/qlctl/qlctl
shots=$build/tests/GUI/UsageDialogShots
. scripts/lib/shots.sh
shots_need_files "cmake --build --preset ${build#build/} --target QLCore qlctl UsageDialogShots" "$core" "$qlctl" "$shots"
shots_need_tools "apt-get install xvfb chromium python3" Xvfb chromium python3
mkdir -p "$out"
out=$(cd "$out" && pwd)
shots_begin
shots_start_sim_core "$core" data
port=$shots_port
ctl() { "$qlctl" --host "127.0.0.1:$port" "$@"; }

# A day of made-up history, written the way the usage queue writes it.
python3 - "$tmp/data/Quillon.DB" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
db.executescript("""
INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (900, '/usr/lib/firefox/firefox', 'Firefox Web Browser');
INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (901, '/opt/тест/Программа', '');
INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (902, '/usr/bin/tool', 'Tool "X" <beta>');
""")
hours = [0, 0, 0, 0, 0, 0, 120, 3500, 800, 2200, 9000, 400, 5, 0, 700, 1200, 8000, 300, 0, 0, 50, 6000, 200, 10]
for h, kib in enumerate(hours):
    db.execute("INSERT INTO USAGE VALUES ('2024-05-03', ?, 900, ?, ?)", (h, kib * 1024, kib * 300))
db.execute("INSERT INTO USAGE VALUES ('2024-05-04', 10, 900, 73400320, 1048576)")
db.execute("INSERT INTO USAGE VALUES ('2024-05-03', 10, 901, 5000000, 0)")
db.execute("INSERT INTO USAGE VALUES ('2024-05-03', 11, 902, 10, 0)")
db.commit()
PY

ctl usage --from 2024-05-01 --to 2024-05-31 --report html -o "$tmp/may.htm"
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=560,240 \
  --screenshot="$out/usage-report-html.png" "file://$tmp/may.htm" >"$tmp/chromium.log" 2>&1
echo "$out/usage-report-html.png"

# A running program with limits: 2 MB/s down (2,048 KiB/s), 1,025 KB/s up.
sleep 600 &
pids+=($!)
sleeper=$!
for _ in $(seq 1 50); do ctl limit "$sleeper" --recv 2048 --send 1025 >/dev/null 2>&1 && break; sleep 0.2; done

display=:78
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$tmp "$shots" "127.0.0.1:$port" "$sleeper" 2024-05-03 900 "$out"
