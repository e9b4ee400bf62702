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
for f in "$core" "$qlctl" "$shots"; do
  [[ -x $f ]] || { echo "missing $f: cmake --build --preset ${build#build/} --target QLCore qlctl UsageDialogShots" >&2; exit 1; }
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
ctl() { "$qlctl" --host "127.0.0.1:$port" "$@"; }
for _ in $(seq 1 100); do ctl top --once >/dev/null 2>&1 && break; sleep 0.2; done
ctl top --once >/dev/null || { cat "$tmp/core.log" >&2; exit 1; }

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
