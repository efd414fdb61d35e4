#!/usr/bin/env bash
# The viewer on a virtual X screen: the window appears at its size with the top bar, the pane and
# the wall where they belong (colours of our own artwork, sampled, never compared as golden
# pictures); a screenshot is kept as an artifact; SIGTERM ends it with status 0.
#   viewer_xvfb.sh <path to the ostrel binary>
set -euo pipefail
ostrel="$1"
artifacts="${OSTREL_ARTIFACT_DIR:-$PWD}"
mkdir -p "$artifacts"
for tool in Xvfb xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool missing (scripts/install-deps)" >&2; exit 1; }
done
unset QT_QPA_PLATFORM
export OSTREL_BIN="$ostrel" OSTREL_SHOT="$artifacts/ostrel-window.png"
export OSTREL_COLOURS="$(dirname "$0")/lib/colours.sh" OSTREL_WINDOW="$(dirname "$0")/lib/viewer_window.sh"

exec "$(dirname "$0")/../xvfb/run" -s "-screen 0 1280x800x24" bash -euo pipefail -c '
  fail() { echo "FAIL: $*" >&2; cat "$log" >&2 || true; exit 1; }
  source "$OSTREL_COLOURS"
  source "$OSTREL_WINDOW"
  log=$(mktemp)
  export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
  "$OSTREL_BIN" >"$log" 2>&1 &
  pid=$!
  trap "kill -KILL $pid 2>/dev/null || true; rm -f $log" EXIT
  win=$(main_window) || fail "no window"
  window_ready "$win" || fail "the window was never drawn where it stays"
  eval "$(xdotool getwindowgeometry --shell "$win")"
  echo "window $WIDTH x $HEIGHT at $X,$Y"
  [[ $WIDTH -eq 1120 ]] || fail "width $WIDTH"
  # The content is 716 high; a menu bar drawn in the window comes on top.
  [[ $HEIGHT -ge 716 && $HEIGHT -le 780 ]] || fail "height $HEIGHT"
  import -window root "$OSTREL_SHOT"
  pixel() { convert "$OSTREL_SHOT" -format "%[hex:p{$1,$2}]" info: | cut -c1-6; }
  top=$((Y + HEIGHT - 716))
  bar=$(pixel $((X + 470)) $((top + 26)))  # between the two groups of top-bar buttons
  pane=$(pixel $((X + 150)) $((top + 300)))
  wall=$(pixel $((X + 700)) $((Y + HEIGHT - 100)))
  echo "top bar $bar, pane $pane, wall $wall"
  near "$bar" 1B232D || fail "top bar colour $bar"
  near "$pane" 141920 || fail "pane colour $pane"
  [[ $wall == 0C1016 ]] || fail "wall colour $wall"
  kill -TERM $pid
  set +e; wait $pid; rc=$?; set -e
  [[ $rc -eq 0 ]] || fail "SIGTERM ended the viewer with $rc"
  [[ -f "$XDG_DATA_HOME/Ostrel/ostrel_Info.plist" ]] || fail "no settings file"
  echo "viewer window checks passed"
'
