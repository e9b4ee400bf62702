#!/usr/bin/env bash
# Takes the pictures of the usage report window for docs/screenshots/: QLCore (simulated
# packet backend) in a temporary folder, its usage table holding May 2024 for three
# programs (one with a non-ASCII name, one whose description carries quotes and markup);
# the window under Xvfb showing that month (the applications, the days of Firefox and the
# hours of its first day), and the HTML report the window saved, as headless Chromium
# shows it. Everything runs as the calling user and is removed at the end.
#
#   scripts/usage-window-screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build/asan docs/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
out=${2:-docs/screenshots}
core=$build/src/Core/QLCore
shots=$build/tests/GUI/UsageReportShots
. scripts/lib/shots.sh
shots_need_files "cmake --build --preset ${build#build/} --target QLCore UsageReportShots" "$core" "$shots"
shots_need_tools "apt-get install xvfb chromium python3" Xvfb chromium python3
mkdir -p "$out"
out=$(cd "$out" && pwd)
shots_begin
shots_start_sim_core "$core" data
port=$shots_port

# Two days of made-up history, written the way the usage queue writes it.
python3 - "$tmp/data/Quillon.DB" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
db.executescript("""
INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (900, '/usr/lib/firefox/firefox', 'Firefox Web Browser');
INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (901, '/opt/тест/Программа', '');
INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC) VALUES (902, '/usr/bin/tool', 'Tool "X" <beta>');
INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC, FLAGS) VALUES (903, '/usr/sbin/sshd', 'OpenSSH server', 1);
""")
hours = [0, 0, 0, 0, 0, 0, 120, 3500, 800, 2200, 9000, 400, 5, 0, 700, 1200, 8000, 300, 0, 0, 50, 6000, 200, 10]
for h, kib in enumerate(hours):
    db.execute("INSERT INTO USAGE VALUES ('2024-05-03', ?, 900, ?, ?)", (h, kib * 1024, kib * 300))
db.execute("INSERT INTO USAGE VALUES ('2024-05-04', 10, 900, 73400320, 1048576)")
db.execute("INSERT INTO USAGE VALUES ('2024-05-03', 10, 901, 5000000, 0)")
db.execute("INSERT INTO USAGE VALUES ('2024-05-03', 11, 902, 10, 0)")
db.execute("INSERT INTO USAGE VALUES ('2024-05-07', 2, 903, 30000000, 12000000)")
db.commit()
PY

display=:81
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$tmp \
  "$shots" "127.0.0.1:$port" 2024-05-01 2024-05-31 900 "$out" "$tmp/window.htm"

chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=560,300 \
  --screenshot="$out/usage-report-window-html.png" "file://$tmp/window.htm" >"$tmp/chromium.log" 2>&1
echo "$out/usage-report-window-html.png"
