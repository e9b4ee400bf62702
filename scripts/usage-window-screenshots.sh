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
for f in "$core" "$shots"; do
  [[ -x $f ]] || { echo "missing $f: cmake --build --preset ${build#build/} --target QLCore UsageReportShots" >&2; exit 1; }
done
for tool in Xvfb chromium python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install xvfb chromium python3)" >&2; exit 1; }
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
# The pictures are the point here; the sanitizers' leak report at exit is not.
export ASAN_OPTIONS=detect_leaks=0 LC_ALL=C.UTF-8

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[Parameters]\nLocalOnly=1\n' >"$tmp/QLService.conf"
"$core" --backend sim --data-dir "$tmp/data" --config "$tmp/QLService.conf" --port "$port" >"$tmp/core.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q "Quillon engine has started" "$tmp/core.log" && break; sleep 0.2; done
grep -q "Quillon engine has started" "$tmp/core.log" || { cat "$tmp/core.log" >&2; exit 1; }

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
