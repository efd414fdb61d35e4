#!/usr/bin/env bash
# A new user's first minutes with the real viewer on a virtual X screen under a window manager
# (openbox), driven with xdotool, screenshots kept as artifacts:
#   - F11 takes the wall full screen, Escape brings it back, and so does F11 again;
#   - the window made as tall as the screen: the camera list reaches up to the pane's top;
#   - a second start brings the minimised first window to the front and ends with status 1 at
#     once (no box waits for a click), saying why on standard error, with no window of its own;
#   - no rendezvous server is set: the engine says once that lookups by ID are off, and stays
#     under 5 lines a minute while the viewer idles.
#   viewer_first_hour.sh <path to the ostrel binary>
set -euo pipefail
ostrel="$1"
here="$(cd "$(dirname "$0")" && pwd)"
artifacts="${OSTREL_ARTIFACT_DIR:-$PWD}"
mkdir -p "$artifacts"
for tool in Xvfb xdotool import convert openbox; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool missing (scripts/install-deps)" >&2; exit 1; }
done
unset QT_QPA_PLATFORM

viewer=""
source "$here/lib/road.sh"
shot() { import -window root "$artifacts/first-hour-$1.png"; }
log="$tmp/viewer.out"
second="$tmp/second.out"

start_screen
# Line by line, as a terminal would show it (the engine writes through stdio).
QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 stdbuf -oL -eL "$ostrel" >"$log" 2>&1 &
viewer=$!
started+=("$viewer")
win=$(main_window) || fail "no window"
window_ready "$win" || fail "the window was never drawn where it stays"
wait_for "$log" "No rendezvous server is configured" || fail "the engine did not say that lookups by ID are off"
# The start-up lines have ended once the output holds still for two seconds.
lines_at_start=$(wc -l <"$log")
for _ in $(seq 1 30); do
  sleep 2
  [[ $(wc -l <"$log") -eq $lines_at_start ]] && break
  lines_at_start=$(wc -l <"$log")
done
idle_from=$(date +%s)
WIDTH=0 HEIGHT=0 X=0 Y=0

# until_true CONDITION: waits (at most 30 s) until the shell condition holds; fails when it never did.
until_true() {
  local _
  for _ in $(seq 1 150); do eval "$1" && return 0; sleep 0.2; done
  return 1
}
# active_is_screen: the active window is as large as the screen.
active_is_screen() {
  eval "$(xdotool getactivewindow getwindowgeometry --shell 2>/dev/null)" || return 1
  [[ $WIDTH -eq 1280 && $HEIGHT -eq 800 ]]
}
# none_full_screen: no window of the viewer is as large as the screen.
none_full_screen() {
  local w
  for w in $(xdotool search --onlyvisible --class ostrel 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [[ $WIDTH -eq 1280 && $HEIGHT -eq 800 ]] && return 1
  done
  return 0
}

# Full screen and back, by key.
for leave in Escape F11; do
  xdotool windowactivate --sync "$win"
  xdotool key F11
  until_true active_is_screen || fail "F11: the active window is $WIDTH x $HEIGHT, not the screen"
  shot "fullscreen"
  xdotool key "$leave"
  until_true none_full_screen || fail "$leave did not leave full screen"
done

# As tall as the screen: the list follows the window, no empty block above it.
xdotool windowactivate --sync "$win"
xdotool windowsize --sync "$win" 1280 780 || true
# grown_and_drawn: the window has grown, and what the viewer drew at its new size is on the screen
# (a shot taken as first-hour-tall.png): the list's dark ground just below the top bar (with the
# menu bar above it, 130 below the window top is in the pane), and the wall's ground near the
# grown window's right edge.
grown_and_drawn() {
  eval "$(xdotool getwindowgeometry --shell "$win")"
  [[ $HEIGHT -ge 770 ]] || return 1
  shot "tall"
  below_bar=$(pixel $((X + 150)) $((Y + 130)))
  wall_edge=$(pixel $((X + WIDTH - 40)) $((Y + HEIGHT - 60)))
  near "$below_bar" 141920 && [[ $wall_edge == 0C1016 ]]
}
pixel() { convert "$artifacts/first-hour-tall.png" -format "%[hex:p{$1,$2}]" info: | cut -c1-6; }
below_bar="" wall_edge=""
if ! until_true grown_and_drawn; then
  [[ $HEIGHT -ge 770 ]] || fail "the window did not grow ($HEIGHT)"
  echo "pane near the top: $below_bar; wall near the right edge: $wall_edge"
  near "$below_bar" 141920 || fail "the top of the pane shows $below_bar, not the camera list"
  fail "the wall does not reach the grown window's edge ($wall_edge)"
fi

# A second start: the first window comes back to the front; the second ends at once.
xdotool windowminimize --sync "$win"
t0=$(date +%s%N)
set +e
"$ostrel" >/dev/null 2>"$second"
rc=$?
set -e
t1=$(date +%s%N)
ms=$(((t1 - t0) / 1000000))
echo "second start: status $rc after $ms ms"
[[ $rc -eq 1 ]] || fail "second start exited $rc"
# Bounded, not timed: a start that waited for a click on a modal box would never end by itself.
# (Its own work, lock to exit, is tens of milliseconds; the rest is loading the program.)
[[ $ms -lt 10000 ]] || fail "second start took $ms ms"
grep -q "Ostrel is already running" "$second" || fail "second start said: $(cat "$second")"
# The first window shows again and is in front; the second start left no window of its own.
until_true '[[ $(xdotool getactivewindow 2>/dev/null) == "$win" ]]' || fail "the first window is not in front"
xdotool search --onlyvisible --name "^Ostrel$" | grep -qx "$win" || fail "the first window stays hidden"
[[ $(xdotool search --onlyvisible --name "^Ostrel$" | wc -l) -eq 1 ]] || fail "more than one window"
shot "raised"
kill -0 "$viewer" || fail "the first viewer ended"

# Idle: a minute from the start-up lines on.
now=$(date +%s)
sleep $((60 - (now - idle_from) > 0 ? 60 - (now - idle_from) : 0))
idle=$(($(wc -l <"$log") - lines_at_start))
echo "lines while idle for a minute: $idle"
[[ $idle -lt 5 ]] || { tail -n +$((lines_at_start + 1)) "$log" | head -40 >&2; fail "$idle lines in a minute"; }
grep -q "No available port can be used" "$log" && fail "the probe line repeats"
grep -q "Err - GetStunSrvIpAddrThread" "$log" && fail "the STUN-list error repeats"

kill -TERM "$viewer"
set +e; wait "$viewer"; rc=$?; set -e
viewer=""
[[ $rc -eq 0 ]] || fail "SIGTERM ended the viewer with $rc"
echo "first hour checks passed"
