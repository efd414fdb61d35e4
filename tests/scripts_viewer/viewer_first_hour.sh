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
artifacts="${OSTREL_ARTIFACT_DIR:-$PWD}"
mkdir -p "$artifacts"
for tool in Xvfb xdotool import convert openbox; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool missing (scripts/install-deps)" >&2; exit 1; }
done
unset QT_QPA_PLATFORM
export OSTREL_BIN="$ostrel" OSTREL_ARTIFACTS="$artifacts"
export OSTREL_COLOURS="$(dirname "$0")/lib/colours.sh" OSTREL_WINDOW="$(dirname "$0")/lib/viewer_window.sh"

exec "$(dirname "$0")/../xvfb/run" -s "-screen 0 1280x800x24" bash -euo pipefail -c '
  log=$(mktemp); second=$(mktemp)
  fail() { echo "FAIL: $*" >&2; echo "--- viewer output" >&2; cat "$log" >&2 || true; exit 1; }
  shot() { import -window root "$OSTREL_ARTIFACTS/first-hour-$1.png"; }
  source "$OSTREL_COLOURS"
  source "$OSTREL_WINDOW"
  export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
  # Line by line, as a terminal would show it (the engine writes through stdio).
  stdbuf -oL -eL "$OSTREL_BIN" >"$log" 2>&1 &
  pid=$!
  trap "kill -KILL $pid $wm 2>/dev/null || true; rm -f $log $second" EXIT
  win=$(main_window) || fail "no window"
  sleep 2  # the first frame, and the start-up lines
  started=$(date +%s)
  lines_at_start=$(wc -l <"$log")
  grep -q "No rendezvous server is configured" "$log" || fail "the engine did not say that lookups by ID are off"

  # Full screen and back, by key.
  for leave in Escape F11; do
    xdotool windowactivate --sync "$win"
    xdotool key F11
    sleep 1.5
    eval "$(xdotool getactivewindow getwindowgeometry --shell)"
    [[ $WIDTH -eq 1280 && $HEIGHT -eq 800 ]] || fail "F11: the active window is $WIDTH x $HEIGHT, not the screen"
    shot "fullscreen"
    xdotool key "$leave"
    sleep 1.5
    for w in $(xdotool search --onlyvisible --class ostrel); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      [[ $WIDTH -eq 1280 && $HEIGHT -eq 800 ]] && fail "$leave did not leave full screen"
    done
  done

  # As tall as the screen: the list follows the window, no empty block above it.
  xdotool windowactivate --sync "$win"
  xdotool windowsize --sync "$win" 1280 780 || true
  sleep 1.5
  eval "$(xdotool getwindowgeometry --shell "$win")"
  [[ $HEIGHT -ge 770 ]] || fail "the window did not grow ($HEIGHT)"
  shot "tall"
  pixel() { convert "$OSTREL_ARTIFACTS/first-hour-tall.png" -format "%[hex:p{$1,$2}]" info: | cut -c1-6; }
  # 52 below the top bar: with the menu bar above it, a point 130 below the window top is in the
  # pane; the list (its dark ground) must be there.
  below_bar=$(pixel $((X + 150)) $((Y + 130)))
  echo "pane near the top: $below_bar"
  near "$below_bar" 141920 || fail "the top of the pane shows $below_bar, not the camera list"
  # The wall, back from full screen, grows with the window too.
  wall_edge=$(pixel $((X + WIDTH - 40)) $((Y + HEIGHT - 60)))
  echo "wall near the right edge: $wall_edge"
  [[ $wall_edge == 0C1016 ]] || fail "the wall does not reach the grown window'"'"'s edge ($wall_edge)"

  # A second start: the first window comes back to the front; the second ends at once.
  xdotool windowminimize --sync "$win"
  sleep 1
  t0=$(date +%s%N)
  set +e
  "$OSTREL_BIN" >/dev/null 2>"$second"
  rc=$?
  set -e
  t1=$(date +%s%N)
  ms=$(( (t1 - t0) / 1000000 ))
  echo "second start: status $rc after $ms ms"
  [[ $rc -eq 1 ]] || fail "second start exited $rc"
  # Bounded, not timed: a start that waited for a click on a modal box would never end by itself.
  # (Its own work, lock to exit, is tens of milliseconds; the rest is loading the program.)
  [[ $ms -lt 10000 ]] || fail "second start took $ms ms"
  grep -q "Ostrel is already running" "$second" || fail "second start said: $(cat "$second")"
  sleep 1.5
  [[ $(xdotool search --onlyvisible --name "^Ostrel$" | wc -l) -eq 1 ]] || fail "more than one window"
  xdotool search --onlyvisible --name "^Ostrel$" | grep -qx "$win" || fail "the first window stays hidden"
  [[ $(xdotool getactivewindow) == "$win" ]] || fail "the first window is not in front"
  shot "raised"
  kill -0 $pid || fail "the first viewer ended"

  # Idle: a minute from the start-up lines on.
  now=$(date +%s)
  sleep $(( 60 - (now - started) > 0 ? 60 - (now - started) : 0 ))
  idle=$(( $(wc -l <"$log") - lines_at_start ))
  echo "lines while idle for a minute: $idle"
  [[ $idle -lt 5 ]] || { tail -n +$((lines_at_start + 1)) "$log" | head -40 >&2; fail "$idle lines in a minute"; }
  grep -q "No available port can be used" "$log" && fail "the probe line repeats"
  grep -q "Err - GetStunSrvIpAddrThread" "$log" && fail "the STUN-list error repeats"

  kill -TERM $pid
  set +e; wait $pid; rc=$?; set -e
  [[ $rc -eq 0 ]] || fail "SIGTERM ended the viewer with $rc"
  echo "first hour checks passed"
'
