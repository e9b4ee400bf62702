#!/usr/bin/env bash
# Takes the console's screenshots for docs/screenshots/: the main window connected to two
# real services, in English and in German. Each service is QLCore with the Linux backend in
# a network namespace of its own that carries real traffic to this machine over a veth pair
# ("Lab": a limited, a blocked and a high-priority program; "Office": two downloads).
# Everything runs under its own Xvfb display and a temporary HOME; the namespace, servers and
# services are removed at the end. Root only (namespaces, the Linux backend).
#
#   scripts/screenshots.sh [BUILD_DIR] [OUT_DIR]     (defaults: build/release docs/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
out=${2:-docs/screenshots}
core=$build/src/Core/QLCore
qlctl=$build/tools/qlctl/qlctl
gui=$build/src/GUI/QLGUI
for f in "$core" "$qlctl" "$gui"; do
  [[ -x $f ]] || { echo "missing $f: build first (cmake --build --preset release)" >&2; exit 1; }
done
[[ $(id -u) == 0 ]] || { echo "run as root (network namespace, Linux backend)" >&2; exit 1; }
for tool in Xvfb openbox import xdotool iperf3 curl wget; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install xvfb openbox imagemagick xdotool iperf3 curl wget)" >&2; exit 1; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
core=$(realpath "$core"); qlctl=$(realpath "$qlctl"); gui=$(realpath "$gui")

display=:77
password=lab-password
tmp=$(mktemp -d)
pids=()
nets=()

cleanup() {
  set +e
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for ns in "${nets[@]}"; do ip netns pids "$ns" 2>/dev/null | xargs -r kill -TERM 2>/dev/null; done
  sleep 1
  for ns in "${nets[@]}"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null
    ip netns del "$ns" 2>/dev/null
    ip link del "$ns-h" 2>/dev/null
  done
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bg() { "$@" >>"$tmp/bg.log" 2>&1 & pids+=($!); }

wait_for_service() { # namespace
  for _ in $(seq 1 100); do
    if ip netns exec "$1" "$qlctl" top --once >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  echo "the service in $1 did not answer" >&2; cat "$tmp/bg.log" >&2; exit 1
}

# A network namespace linked to this machine by a veth pair (this side 203.0.113.<4N+1>,
# the namespace 203.0.113.<4N+2>, a /30 of the documentation range), running QLCore with
# the Linux backend, reachable with a password.
start_site() { # namespace N
  local ns=$1 n=$2
  ip netns del "$ns" 2>/dev/null || true
  ip link del "$ns-h" 2>/dev/null || true
  ip netns add "$ns"
  nets+=("$ns")
  ip link add "$ns-h" type veth peer name "$ns-n" netns "$ns"
  ip addr add "203.0.113.$((4 * n + 1))/30" dev "$ns-h"
  ip link set "$ns-h" up
  ip -n "$ns" addr add "203.0.113.$((4 * n + 2))/30" dev "$ns-n"
  ip -n "$ns" link set "$ns-n" up
  ip -n "$ns" link set lo up
  mkdir -p "$tmp/$ns"
  printf '[Parameters]\nLocalOnly=0\n' >"$tmp/$ns/QLService.conf"
  bg ip netns exec "$ns" "$core" --backend linux --data-dir "$tmp/$ns/data" --config "$tmp/$ns/QLService.conf" --port 8702
  wait_for_service "$ns"
  # The link is a private network, which the LAN filter would leave out of the counts.
  printf '%s\n' "$password" | ip netns exec "$ns" "$qlctl" settings --lan-filter off --new-password-file - >/dev/null
  printf '%s\n' "$password" >"$tmp/$ns/pass"
  # Servers on this machine's side of the link.
  bg iperf3 -s -B "203.0.113.$((4 * n + 1))" -p 5201
}
in_site() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
ctl() { local ns=$1; shift; ip netns exec "$ns" "$qlctl" --password-file "$tmp/$ns/pass" "$@"; }
pid_in() { ip netns exec "$1" pgrep -n -x "$2"; }

mkdir -p "$tmp/www"
truncate -s 4G "$tmp/www/big.bin"
bg python3 -m http.server --bind 203.0.113.5 --directory "$tmp/www" 8800
start_site qlshot-lab 1
start_site qlshot-office 2
bg python3 -m http.server --bind 203.0.113.9 --directory "$tmp/www" 8800

# Traffic. Each program runs in a loop, so its rule (kept per program file) holds for every
# run. Lab: curl downloads (limited to 300 KiB/s), wget downloads (blocked: its connection
# attempts wait out a long time-out), an iperf3 upload (high priority). Office: an iperf3
# download and a paced curl download. The rules are set on a first slow run of each program
# before the loops start, so the history holds no burst from before the rules.
bg in_site qlshot-lab curl -s -o /dev/null --limit-rate 1k http://203.0.113.5:8800/big.bin
bg in_site qlshot-lab wget -q -O /dev/null --limit-rate 1k http://203.0.113.5:8800/big.bin
bg in_site qlshot-lab iperf3 -c 203.0.113.5 -p 5201 -t 30 -b 8k
sleep 2
# (The namespace shares this machine's process list: pick the newest of each name, and end
# exactly those, never the servers of the same name.) A rule is kept for the program file,
# so each is set once the service knows the process by its file.
first=("$(pid_in qlshot-lab curl)" "$(pid_in qlshot-lab wget)" "$(pid_in qlshot-lab iperf3)")
names=(curl wget iperf3)
for i in 0 1 2; do
  for _ in $(seq 1 50); do
    ctl qlshot-lab top --once | grep -Eq "^ *${first[i]} +${names[i]} " && break
    sleep 0.2
  done
done
ctl qlshot-lab limit "${first[0]}" --recv 300 --send 300 >/dev/null
ctl qlshot-lab block "${first[1]}" >/dev/null
ctl qlshot-lab priority "${first[2]}" high >/dev/null
kill "${first[@]}"
sleep 1
bg in_site qlshot-lab sh -c "while :; do curl -s -o /dev/null http://203.0.113.5:8800/big.bin; sleep 0.2; done"
bg in_site qlshot-lab sh -c "while :; do wget -q -O /dev/null -T 120 -t 1 http://203.0.113.5:8800/big.bin; sleep 1; done"
bg in_site qlshot-lab sh -c "while :; do iperf3 -c 203.0.113.5 -p 5201 -t 600 -b 24M >/dev/null; sleep 0.5; done"
bg in_site qlshot-office sh -c "while :; do iperf3 -c 203.0.113.9 -p 5201 -t 600 -b 60M -R >/dev/null; sleep 0.5; done"
bg in_site qlshot-office sh -c "while :; do curl -s --limit-rate 1500k -o /dev/null http://203.0.113.9:8800/big.bin; sleep 0.2; done"

# The console's settings: the two devices, and the notices a first start would show.
write_settings() { # language
  mkdir -p "$tmp/home/.config/Marovane"
  cat >"$tmp/home/.config/Marovane/Quillon.conf" <<EOF
[Auto]
Count=2
Name0=203.0.113.6
Nick0=Lab
Pass0=$(printf '%s' "$password" | base64)
Name1=203.0.113.10
Nick1=Office
Pass1=$(printf '%s' "$password" | base64)
PlainPasswordNotice=true

[Main]
Lang=$1
TrayWarning=false
Width=1000
Height=640
Left=20
Top=20
EOF
}

bg Xvfb "$display" -screen 0 1100x720x24 -nolisten tcp
sleep 1
export DISPLAY=$display HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
bg openbox

shoot() { # language file
  write_settings "$1"
  "$gui" >"$tmp/gui-$1.log" 2>&1 &
  local gpid=$!
  # Two minutes of history for the charts.
  sleep 100
  local win
  win=$(xdotool search --pid "$gpid" --onlyvisible --name Quillon | head -1)
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  # Expand everything, then focus the lab device so the bottom chart shows its history.
  xdotool key --window "$win" ctrl+End asterisk ctrl+Home asterisk 2>/dev/null || true
  sleep 3
  import -window root "$out/$2"
  kill -TERM "$gpid" 2>/dev/null; wait "$gpid" 2>/dev/null || true
}

shoot English main-window-en.png
shoot German main-window-de.png
echo "screenshots in $out"
