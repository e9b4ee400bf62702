#!/usr/bin/env bash
# CPU of the console while it polls one real service: QLCore with the Linux backend in a
# network namespace of its own, where about 300 programs each hold a TCP connection to this
# machine over a veth pair and send a little every second. QLGUI runs under Xvfb, window
# visible, "Online" view (the programs with connections), and is measured from
# /proc/PID/stat over MEASURE seconds twice: with the device expanded (every program row
# visible) and with every program expanded as well (each one's connections asked for at
# every poll). Target: under 2 % of one core. QLCore's own share is printed beside it.
# Root only (namespace, Linux backend). With PERF_OUT=FILE set, the console is also
# sampled by perf during the second measurement (perf report -i FILE; call stacks from DWARF
# unwinding, or PERF_CALLS="-g" for frame pointers).
#
#   bench/console-cpu.sh [BUILD_DIR] [PROGRAMS] [MEASURE]   (defaults: build/release 300 60)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
programs=${2:-300}
measure=${3:-60}
core=$(realpath "$build/src/Core/QLCore")
qlctl=$(realpath "$build/tools/qlctl/qlctl")
gui=$(realpath "$build/src/GUI/QLGUI")
[[ $(id -u) == 0 ]] || { echo "run as root (network namespace, Linux backend)" >&2; exit 1; }
for tool in Xvfb openbox xdotool python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

ns=qlbench-cpu
display=:78
password=bench-password
tmp=$(mktemp -d)
pids=()

cleanup() {
  set +e
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  ip netns pids "$ns" 2>/dev/null | xargs -r kill -TERM 2>/dev/null
  sleep 1
  ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  ip netns del "$ns" 2>/dev/null
  ip link del "$ns-h" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
bg() { "$@" >>"$tmp/bg.log" 2>&1 & pids+=($!); }

# CPU seconds (user + system) of a process so far.
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$1/stat"
}
# Per cent of one core over the given seconds, for each pid given.
measure_cpu() { # seconds pid...
  local seconds=$1; shift
  local before=() p
  for p in "$@"; do before+=("$(cpu_seconds "$p")"); done
  local start end
  start=$(date +%s.%N)
  sleep "$seconds"
  end=$(date +%s.%N)
  local i=0
  for p in "$@"; do
    awk -v a="${before[$i]}" -v b="$(cpu_seconds "$p")" -v s="$start" -v e="$end" \
      'BEGIN { printf "%.2f\n", (b - a) * 100 / (e - s) }'
    i=$((i + 1))
  done
}

# The namespace and its service.
ip netns del "$ns" 2>/dev/null || true
ip link del "$ns-h" 2>/dev/null || true
ip netns add "$ns"
ip link add "$ns-h" type veth peer name "$ns-n" netns "$ns"
ip addr add 198.51.100.37/30 dev "$ns-h"
ip link set "$ns-h" up
ip -n "$ns" addr add 198.51.100.38/30 dev "$ns-n"
ip -n "$ns" link set "$ns-n" up
ip -n "$ns" link set lo up
printf '[Parameters]\nLocalOnly=0\n' >"$tmp/QLService.conf"
ip netns exec "$ns" "$core" --backend linux --data-dir "$tmp/data" --config "$tmp/QLService.conf" \
  --port 8702 >>"$tmp/core.log" 2>&1 &
core_pid=$!
pids+=("$core_pid")
for _ in $(seq 1 100); do
  ip netns exec "$ns" "$qlctl" top --once >/dev/null 2>&1 && break
  sleep 0.2
done
printf '%s\n' "$password" | ip netns exec "$ns" "$qlctl" settings --lan-filter off --new-password-file - >/dev/null
printf '%s\n' "$password" >"$tmp/pass"

# A server on this side that takes every connection and answers each message, and the
# programs in the namespace: one process each, one connection each, a message a second.
cat >"$tmp/server.py" <<'EOF'
import asyncio
async def serve(reader, writer):
    try:
        while data := await reader.read(4096):
            writer.write(data[:64])
            await writer.drain()
    except ConnectionError:
        pass
async def main():
    server = await asyncio.start_server(serve, "198.51.100.37", 7000, backlog=1024)
    async with server:
        await server.serve_forever()
asyncio.run(main())
EOF
cat >"$tmp/programs.py" <<'EOF'
import os, random, signal, socket, sys, time
count = int(sys.argv[1])
children = []
for i in range(count):
    pid = os.fork()
    if pid == 0:
        time.sleep(random.random() * 2)
        s = socket.create_connection(("198.51.100.37", 7000))
        payload = os.urandom(200 + i % 800)
        while True:
            s.sendall(payload)
            s.recv(4096)
            time.sleep(0.5 + random.random())
    children.append(pid)
def stop(*_):
    for pid in children:
        try: os.kill(pid, signal.SIGTERM)
        except ProcessLookupError: pass
    sys.exit(0)
signal.signal(signal.SIGTERM, stop)
while True:
    signal.pause()
EOF
bg python3 "$tmp/server.py"
sleep 1
bg ip netns exec "$ns" python3 "$tmp/programs.py" "$programs"

# The console: the service as its one device, a window of 1000 by 700.
mkdir -p "$tmp/home/.config/Marovane" "$tmp/run"
chmod 700 "$tmp/run"
cat >"$tmp/home/.config/Marovane/Quillon.conf" <<EOF
[Auto]
Count=1
Name0=198.51.100.38
Nick0=Bench
Pass0=$(printf '%s' "$password" | base64)
PlainPasswordNotice=true

[Main]
TrayWarning=false
ViewOnline=true
Width=1000
Height=700
Left=20
Top=20
EOF
# A display left by an earlier run must be gone first, or the console would open it.
for _ in $(seq 1 50); do [[ -e /tmp/.X${display#:}-lock ]] || break; sleep 0.1; done
bg Xvfb "$display" -screen 0 1100x800x24 -nolisten tcp
sleep 1
export DISPLAY=$display HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_RUNTIME_DIR=$tmp/run
bg openbox
"$gui" >"$tmp/gui.log" 2>&1 &
gui_pid=$!
pids+=("$gui_pid")

# Warm-up: connected, every program's connection seen.
sleep 20
if ! kill -0 "$gui_pid" 2>/dev/null; then
  echo "QLGUI ended during start-up:" >&2
  cat "$tmp/gui.log" >&2
  exit 1
fi
reported=$(ip netns exec "$ns" "$qlctl" --password-file "$tmp/pass" top --once --json |
  python3 -c 'import json,sys; d=json.load(sys.stdin); p=d.get("processes", d if isinstance(d, list) else []); print(len(p), sum(1 for x in p if x.get("connected")))' 2>/dev/null || echo "? ?")
echo "service reports (processes, with connections): $reported"

read -r gui_cpu core_cpu < <(measure_cpu "$measure" "$gui_pid" "$core_pid" | paste -sd' ')
echo "device expanded:        QLGUI ${gui_cpu} % of one core, QLCore ${core_cpu} % (over ${measure} s)"

# Every program expanded: its connections are asked for at every poll.
win=
for _ in $(seq 1 20); do
  win=$(xdotool search --pid "$gui_pid" --onlyvisible --name Quillon 2>/dev/null | head -1 || true)
  [[ -n $win ]] && break
  sleep 0.5
done
[[ -n $win ]] || { echo "the console's window was not found" >&2; exit 1; }
xdotool windowactivate --sync "$win" 2>/dev/null || true
# The device row is the tree's first row; "*" expands everything below it.
xdotool key --window "$win" ctrl+Home asterisk 2>/dev/null || true
sleep 10
if [[ -n ${PERF_OUT:-} ]]; then
  perf record -F 499 ${PERF_CALLS:---call-graph dwarf,16384} -p "$gui_pid" -o "$PERF_OUT" -- sleep "$measure" >/dev/null 2>&1 &
  perf_pid=$!
fi
read -r gui_cpu2 core_cpu2 < <(measure_cpu "$measure" "$gui_pid" "$core_pid" | paste -sd' ')
if [[ -n ${PERF_OUT:-} ]]; then wait "$perf_pid" || true; fi
echo "every program expanded: QLGUI ${gui_cpu2} % of one core, QLCore ${core_cpu2} % (over ${measure} s)"
awk -v a="$gui_cpu" -v b="$gui_cpu2" 'BEGIN { printf "target 2 %%: device expanded %.2fx, all expanded %.2fx of the target\n", a / 2, b / 2 }'
if [[ -n ${SCREENSHOT:-} ]]; then import -window root "$SCREENSHOT"; fi
