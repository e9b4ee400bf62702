# Shared by the picture scripts (sourced, not run): checks of the build's programs and the
# tools a script needs, a temporary folder and process list cleaned up on exit, and
# services started with the simulated packet backend on free loopback ports.

# shots_need_files HINT FILE...: each FILE must be an executable, else says HINT (the build
# command that makes them) and ends the script.
shots_need_files() {
  local hint=$1 f
  shift
  for f in "$@"; do
    [[ -x $f ]] || { echo "missing $f: $hint" >&2; exit 1; }
  done
}

# shots_need_tools HINT TOOL...: each TOOL must be on PATH, else says HINT and ends.
shots_need_tools() {
  local hint=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool ($hint)" >&2; exit 1; }
  done
}

# shots_begin: sets tmp (a fresh folder) and pids (processes to end); both go at exit.
# The pictures are the point of these scripts; the sanitizers' leak report at exit is not.
shots_begin() {
  tmp=$(mktemp -d)
  pids=()
  trap shots_cleanup EXIT
  trap 'exit 130' INT TERM
  export ASAN_OPTIONS=detect_leaks=0 LC_ALL=C.UTF-8
}

shots_cleanup() {
  set +e
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  sleep 0.5
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$tmp"
}

shots_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# shots_start_sim_core CORE NAME: starts CORE with the simulated backend, data in
# $tmp/NAME, log in $tmp/NAME.log, on a free port that it puts in shots_port; waits
# until the engine has started (the log is shown if it does not).
shots_start_sim_core() {
  local core=$1 name=$2
  shots_port=$(shots_free_port)
  [[ -f $tmp/QLService.conf ]] || printf '[Parameters]\nLocalOnly=1\n' >"$tmp/QLService.conf"
  "$core" --backend sim --data-dir "$tmp/$name" --config "$tmp/QLService.conf" --port "$shots_port" \
    >"$tmp/$name.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do grep -q "Quillon engine has started" "$tmp/$name.log" && return 0; sleep 0.2; done
  cat "$tmp/$name.log" >&2
  exit 1
}
