# What the screen roads against the camera world share (sourced, after `set -euo pipefail`):
#   - what lib/viewer_window.sh gives (main_window, window_ready, until_wm, screen_pixel);
#   - $tmp, a folder of their own, removed at the end;
#   - started+=(PID) for every process a road starts: each is ended with the road, last first
#     (asked, then killed), and then road_cleanup, when the road defines it;
#   - a watchdog that fails the road before ctest's time-out would, so its processes end with it
#     (OSTREL_ROAD_SECONDS, 270 s: the slowest road takes about 140 s on two cores shared with
#     other work, and ctest gives it 300 s);
#   - fail TEXT, which says why and shows the tail of every $tmp/*.out;
#   - wait_for FILE TEXT [tenths of a second];
#   - start_screen: a virtual X screen on a display number no other run has, with its window
#     manager; DISPLAY names it and $display holds its number (its X server is "Xvfb :$display");
#   - window_origin WINDOW: cx and cy, where the window's content (the top bar's corner) is on the
#     screen, the viewer laid out at 1120 x 716 under its menu bar; click X Y and double_click X Y
#     inside it;
#   - dialogs, dialog_up AWK-CONDITION and no_dialog: the viewer's boxes other than its main window
#     ($win);
#   - seen ID FIELD and until_seen ID FIELD AT_LEAST SECONDS: the camera world's counters, through
#     its commands on descriptor 3 and its answers in $tmp/world.out.

source "$(dirname "${BASH_SOURCE[0]}")/viewer_window.sh"

tmp=$(mktemp -d)
started=()
cleanup() {
  local i _
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do kill -TERM "${started[i]}" 2>/dev/null || true; done
  for _ in $(seq 1 50); do
    for i in "${!started[@]}"; do kill -0 "${started[i]}" 2>/dev/null || unset "started[$i]"; done
    [[ ${#started[@]} -eq 0 ]] && break
    sleep 0.1
  done
  for i in "${started[@]}"; do kill -KILL "$i" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if declare -F road_cleanup >/dev/null; then road_cleanup; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'echo "FAIL: the road took too long" >&2; exit 1' USR1
(sleep "${OSTREL_ROAD_SECONDS:-270}" & t=$!; trap 'kill $t; exit' TERM; wait $t; kill -USR1 $$) 2>/dev/null &
started+=($!)

fail() {
  echo "FAIL: $*" >&2
  for f in "$tmp"/*.out; do echo "--- $f" >&2; tail -40 "$f" >&2; done
  exit 1
}

wait_for() {
  local _
  for _ in $(seq 1 "${3:-300}"); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# The screen's runner ends its server when its command is told to end.
start_screen() {
  "$here/../xvfb/run" -s "-screen 0 1280x800x24" sh -c 'echo "${DISPLAY#:}" >"$1"; exec sleep 3600' sh "$tmp/display" \
    >"$tmp/xvfb.out" 2>&1 &
  started+=($!)
  wait_for "$tmp/display" "[0-9]" 300 || fail "Xvfb did not start"
  display=$(head -1 "$tmp/display")
  export DISPLAY=":$display"
  openbox >/dev/null 2>&1 &
  started+=($!)
  until_wm || fail "the window manager never took the screen"
}

window_origin() {
  local wx wy wh
  read -r wx wy wh <<<"$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                                                 /Height:/ {h=$2} END {print x, y, h}')"
  cx=$wx
  cy=$((wy + wh - 716))
}
click() { xdotool mousemove $((cx + $1)) $((cy + $2)) click 1; }
double_click() { xdotool mousemove $((cx + $1)) $((cy + $2)) click --repeat 2 --delay 80 1; }

seen() {
  local before _
  before=$(grep -c "^ok seen$" "$tmp/world.out" || true)
  echo "seen" >&3
  for _ in $(seq 1 50); do
    [[ $(grep -c "^ok seen$" "$tmp/world.out" || true) -gt $before ]] && break
    sleep 0.1
  done
  grep "^seen id=$1 " "$tmp/world.out" | tail -1 | sed -n "s/.* $2=\([0-9]*\).*/\1/p"
}
until_seen() {
  local n=0 _
  for _ in $(seq 1 "$4"); do
    n=$(seen "$1" "$2")
    [[ ${n:-0} -ge $3 ]] && return 0
    kill -0 "$viewer" 2>/dev/null || fail "the viewer ended"
    sleep 1
  done
  echo "camera $1 $2=$n" >&2
  return 1
}

# dialogs: the viewer's visible windows other than the main one, "id width height" a line: those
# the window manager manages (not the wall's drawing surface inside the main window), of the size
# of a box or more (not a tool-tip).
dialogs() {
  local w x y width height
  for w in $(xdotool search --onlyvisible --class ostrel 2>/dev/null); do
    [[ $w == "$win" ]] && continue
    xprop -id "$w" WM_STATE 2>/dev/null | grep -q "window state" || continue
    read -r x y width height <<<"$(geometry "$w")"
    [[ $width -gt 150 && $height -gt 80 ]] && echo "$w $width $height"
  done
  return 0
}
# dialog_up AWK-CONDITION: prints the first dialog (its "id width height") that meets the condition
# once one is up (at most 30 s); fails when none came.
dialog_up() {
  local d _
  for _ in $(seq 1 60); do
    d=$(dialogs | awk "$1 {print \$1}" | head -1)
    [[ -n $d ]] && { echo "$d"; return 0; }
    sleep 0.5
  done
  return 1
}
# no_dialog: no dialog is up (at most 20 s).
no_dialog() {
  local _
  for _ in $(seq 1 100); do [[ -z $(dialogs) ]] && return 0; sleep 0.2; done
  return 1
}
