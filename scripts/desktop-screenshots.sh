#!/usr/bin/env bash
# Checks the floating graph and the taskbar speed display on a real desktop and takes their
# pictures for docs/screenshots/. Xvfb :83 with openbox and a tint2 panel along the bottom
# (its strut keeps it out of the screen's available area); QLCore with the Linux backend in
# a network namespace of its own that carries real traffic to this machine over a veth pair
# (iperf3 both ways); QLGUI connected to it. Checked, each with a clear failure message:
#   - the configured global hotkey (xdotool key) shows, hides and shows the floating graph
#     (xdotool search --onlyvisible);
#   - a click on the transparency slider changes the window's _NET_WM_WINDOW_OPACITY
#     (xprop) to the slider's value and stores it in the group "Graph";
#   - the speed display lies inside the panel, at its right end, above no other strip.
# Pictures: floating-graph.png (the graph window) and speed-display.png (the panel's right
# part with the display). Root only (network namespace, Linux backend); everything is
# removed at the end.
#
#   scripts/desktop-screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build/asan docs/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
out=${2:-docs/screenshots}
core=$build/src/Core/QLCore
qlctl=$build/tools/qlctl/qlctl
gui=$build/src/GUI/QLGUI
for f in "$core" "$qlctl" "$gui"; do
  [[ -x $f ]] || { echo "missing $f: cmake --build --preset ${build#build/} --target QLCore qlctl QLGUI" >&2; exit 1; }
done
[[ $(id -u) == 0 ]] || { echo "run as root (network namespace, Linux backend)" >&2; exit 1; }
for tool in Xvfb openbox tint2 xdotool xprop xwininfo import iperf3 python3; do
  command -v "$tool" >/dev/null || {
    echo "missing $tool (apt-get install xvfb openbox tint2 xdotool x11-utils imagemagick iperf3 python3)" >&2
    exit 1
  }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
core=$(realpath "$core"); qlctl=$(realpath "$qlctl"); gui=$(realpath "$gui")

display=:83
ns=qldesk
password=desk-password
tmp=$(mktemp -d)
pids=()
cleanup() {
  set +e
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  ip netns pids "$ns" 2>/dev/null | xargs -r kill -TERM 2>/dev/null
  sleep 1
  ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null
  ip netns del "$ns" 2>/dev/null
  ip link del "$ns-h" 2>/dev/null
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# The pictures and checks are the point here; the sanitizers' leak report at exit is not.
export ASAN_OPTIONS=detect_leaks=0 LC_ALL=C.UTF-8
fail() { echo "desktop-screenshots: FAILED: $*" >&2; [[ -n ${DESKTOP_HOLD:-} ]] && sleep "$DESKTOP_HOLD"; exit 1; }
bg() { "$@" >>"$tmp/bg.log" 2>&1 & pids+=($!); }

# --- The service, with traffic ---------------------------------------------------------
ip netns del "$ns" 2>/dev/null || true
ip link del "$ns-h" 2>/dev/null || true
ip netns add "$ns"
ip link add "$ns-h" type veth peer name "$ns-n" netns "$ns"
ip addr add 198.51.100.41/30 dev "$ns-h"
ip link set "$ns-h" up
ip -n "$ns" addr add 198.51.100.42/30 dev "$ns-n"
ip -n "$ns" link set "$ns-n" up
ip -n "$ns" link set lo up
printf '[Parameters]\nLocalOnly=0\n' >"$tmp/QLService.conf"
bg ip netns exec "$ns" "$core" --backend linux --data-dir "$tmp/data" --config "$tmp/QLService.conf" --port 8702
for _ in $(seq 1 100); do ip netns exec "$ns" "$qlctl" top --once >/dev/null 2>&1 && break; sleep 0.2; done
ip netns exec "$ns" "$qlctl" top --once >/dev/null || { cat "$tmp/bg.log" >&2; fail "the service did not answer"; }
# The link is a private network, which the LAN filter would leave out of the counts.
printf '%s\n' "$password" | ip netns exec "$ns" "$qlctl" settings --lan-filter off --new-password-file - >/dev/null
bg iperf3 -s -B 198.51.100.41 -p 5201
bg iperf3 -s -B 198.51.100.41 -p 5202
sleep 0.5
# Rates that change, so the bars have a shape: a steady upload, a steady download and
# download bursts that stop and start.
bg iperf3 -s -B 198.51.100.41 -p 5203
sleep 0.2
bg ip netns exec "$ns" sh -c "while :; do iperf3 -c 198.51.100.41 -p 5201 -t 600 -b 900k >/dev/null; sleep 0.5; done"
bg ip netns exec "$ns" sh -c "while :; do iperf3 -c 198.51.100.41 -p 5203 -t 600 -b 1200k -R >/dev/null; sleep 0.5; done"
bg ip netns exec "$ns" sh -c "while :; do iperf3 -c 198.51.100.41 -p 5202 -t 9 -b 3M -R >/dev/null; sleep 4; done"

# --- The desktop -----------------------------------------------------------------------
export DISPLAY=$display HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Marovane"; chmod 700 "$XDG_RUNTIME_DIR"
bg Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp
for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
bg openbox
# A 32-pixel panel along the bottom: the notification area on the left (where the console's
# tray icon goes), the task list filling the rest; its strut shrinks the available area.
cat >"$tmp/tint2rc" <<'EOF'
# Background 1: the panel's own.
rounded = 0
border_width = 0
background_color = #3c4450 100
border_color = #3c4450 100
panel_items = ST
panel_position = bottom center horizontal
panel_size = 100% 32
panel_margin = 0 0
panel_padding = 2 2 4
panel_background_id = 1
strut_policy = follow_size
panel_layer = bottom
task_text = 1
task_font = Sans 9
task_font_color = #e0e0e0 100
task_maximum_size = 180 28
task_padding = 4 2 4
systray_padding = 4 2 4
systray_icon_size = 22
EOF
bg tint2 -c "$tmp/tint2rc"
for _ in $(seq 1 50); do panel=$(xdotool search --onlyvisible --class tint2 2>/dev/null | head -1 || true); [[ -n $panel ]] && break; sleep 0.1; done
[[ -n ${panel:-} ]] || fail "tint2 did not open its panel"

# The console: the device, the speed display on (widened so that its bar history has room
# beside the texts), and the floating graph's hotkey
# Ctrl+Shift+G (a QKeyCombination: Ctrl 0x04000000 | Shift 0x02000000 | 'G').
hotkey=$(( 0x04000000 | 0x02000000 | 0x47 ))
cat >"$XDG_CONFIG_HOME/Marovane/Quillon.conf" <<EOF
[Auto]
Count=1
Name0=198.51.100.42
Nick0=Desk
Pass0=$(printf '%s' "$password" | base64)
PlainPasswordNotice=true

[Main]
Lang=English
TrayWarning=false
Taskbar=true
Width=900
Height=560
Left=20
Top=20

[Deskband]
Width=220

[Graph]
Hotkey=$hotkey
Transparency=255
EOF
"$gui" >"$tmp/gui.log" 2>&1 &
gpid=$!
pids+=($gpid)
# A minute of history for the bars and the graph.
sleep "${DESKTOP_HISTORY:-60}"
kill -0 "$gpid" 2>/dev/null || { cat "$tmp/gui.log" >&2; fail "QLGUI ended"; }

geometry() { # window id -> "x y w h" of its client area on the screen
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}'
}
# The floating graph: the visible window of the console that is 500 x 200 (its first
# size), found after each key press.
graph_window() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$gpid" 2>/dev/null); do
    read -r _ _ gw gh < <(geometry "$w")
    [[ $gw == 500 && $gh == 200 ]] && { echo "$w"; return 0; }
  done
  return 1
}
wait_graph() { # shown|hidden
  for _ in $(seq 1 50); do
    if graph_window >/dev/null; then [[ $1 == shown ]] && return 0; else [[ $1 == hidden ]] && return 0; fi
    sleep 0.1
  done
  return 1
}

# --- The hotkey ------------------------------------------------------------------------
wait_graph hidden || fail "the floating graph is shown before the hotkey"
xdotool key ctrl+shift+g
wait_graph shown || { cat "$tmp/gui.log" >&2; fail "ctrl+shift+g did not show the floating graph"; }
echo "hotkey: shown"
xdotool key ctrl+shift+g
wait_graph hidden || fail "ctrl+shift+g did not hide the floating graph"
echo "hotkey: hidden"
xdotool key ctrl+shift+g
wait_graph shown || fail "ctrl+shift+g did not show the floating graph again"
echo "hotkey: shown again"
graph=$(graph_window)

# --- The transparency slider -----------------------------------------------------------
opacity() { xprop -id "$graph" _NET_WM_WINDOW_OPACITY | awk -F' = ' '/=/ {print $2}'; }
stored_transparency() { awk -F= '/^\[Graph\]/ {g=1; next} /^\[/ {g=0} g && $1=="Transparency" {print $2}' \
  "$XDG_CONFIG_HOME/Marovane/Quillon.conf"; }
read -r gx gy gw gh < <(geometry "$graph")
# The slider is the bottom bar's first 50 pixels; its bar runs from 6 to 44 (inside a
# 1-pixel inset and 5 pixels of margin): x = 25 gives 50 + 205 / 39 x 19, about 150.
slider_y=$((gy + gh - 15))
xdotool mousemove $((gx + 25)) "$slider_y" click 1
sleep 0.5
o=$(opacity)
[[ -n $o ]] || fail "no _NET_WM_WINDOW_OPACITY after moving the slider"
value=$(python3 -c "print(round($o / 0xffffffff * 255))")
echo "slider at the middle: _NET_WM_WINDOW_OPACITY=$o ($value / 255), stored $(stored_transparency)"
(( value >= 140 && value <= 165 )) || fail "opacity $value / 255 does not follow the slider (about 150)"
[[ $(stored_transparency) == "$value" ]] || fail "the slider's value $value was not stored (Graph/Transparency)"
# Out to the right end: fully opaque again (the property is removed or all ones).
xdotool mousemove $((gx + 49)) "$slider_y" click 1
sleep 0.5
o=$(opacity)
echo "slider at the right end: _NET_WM_WINDOW_OPACITY=${o:-(none: opaque)}, stored $(stored_transparency)"
[[ -z $o || $o == 4294967295 ]] || fail "opacity $o at the slider's right end"
[[ $(stored_transparency) == 255 ]] || fail "255 was not stored at the slider's right end"

# --- The speed display -----------------------------------------------------------------
read -r px py pw ph < <(geometry "$panel")
echo "panel: $pw x $ph at $px,$py"
# The console's widest window within the panel's strip (its tray icon, embedded in the
# panel's notification area, is another, small one).
display_window=
widest=0
for w in $(xdotool search --onlyvisible --pid "$gpid" 2>/dev/null); do
  read -r x y ww hh < <(geometry "$w")
  if (( y >= py && y + hh <= py + ph && ww < pw && ww > widest )); then display_window=$w; widest=$ww; fi
done
if [[ -z $display_window ]]; then
  for w in $(xdotool search --onlyvisible --pid "$gpid" 2>/dev/null); do
    echo "  console window $w: $(geometry "$w") $(xprop -id "$w" _NET_WM_WINDOW_TYPE _NET_WM_STATE | tr '\n' ' ')" >&2
  done
  fail "no window of the console lies inside the panel"
fi
read -r dx dy dw dh < <(geometry "$display_window")
echo "speed display: $dw x $dh at $dx,$dy"
(( dx + dw == px + pw )) || {
  for w in $(xdotool search --onlyvisible --pid "$gpid" 2>/dev/null); do
    echo "  console window $w: $(geometry "$w") $(xprop -id "$w" _NET_WM_WINDOW_TYPE _NET_WM_STATE | tr '\n' ' ')" >&2
  done
  import -window root "$out/desktop-failed.png"
  fail "the speed display does not end at the panel's right end ($((dx + dw)) != $((px + pw)))"
}
(( dy >= py && dy + dh <= py + ph )) || fail "the speed display is not within the panel's height"
# The available area excludes the panel: the display never covers a maximised window.
avail_bottom=$(xprop -root _NET_WORKAREA | awk -F' = ' '{split($2, a, ", "); print a[2] + a[4]}')
(( avail_bottom <= dy )) || fail "the work area ($avail_bottom) reaches into the display at $dy"
ip netns exec "$ns" "$qlctl" --password-file <(printf '%s\n' "$password") top --once | head -5

# Let the slider's last repaint and the newest second settle, then the pictures.
sleep 2
import -window root -crop "${gw}x${gh}+${gx}+${gy}" +repage "$out/floating-graph.png"
crop_w=520
import -window root -crop "${crop_w}x${ph}+$((px + pw - crop_w))+${py}" +repage "$out/speed-display.png"
import -window root "$tmp/desktop.png"
cp "$tmp/desktop.png" "${DESKTOP_SHOT:-/dev/null}" 2>/dev/null || true
echo "screenshots: $out/floating-graph.png $out/speed-display.png"
