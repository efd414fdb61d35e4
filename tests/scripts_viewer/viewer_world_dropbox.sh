#!/usr/bin/env bash
# A user tries the Dropbox pane against the camera world (build/tests/ostrel-camera-world), with
# the real viewer started as the README starts it (the world's "env" lines as its environment) on
# a virtual X screen under a window manager, by pointer and keys (xdotool):
#   - the playback menu's "Dropbox" shows the accounts list, not the notice that Dropbox is not
#     configured: the world's application key reached the viewer;
#   - the accounts row's + button links the fake Dropbox's account: the sign-in page opens in the
#     browser the world names (its stand-in), which returns to the viewer; the viewer exchanges the
#     code and asks who the account is, and the account's row shows;
#   - the account's recordings (a camera, a day, a time) list one level at a time, and a
#     double-click on a recording plays it: the playback tile shows its picture and the pictures
#     advance;
#   - SIGTERM ends the viewer with status 0, "quit" ends the world with status 0.
# Screenshots land in the artifacts folder (world-dropbox-*.png).
#   viewer_world_dropbox.sh <path to the ostrel binary>      (the world: $OSTREL_CAMERA_WORLD)
set -euo pipefail
ostrel="$1"
world="${OSTREL_CAMERA_WORLD:?the camera world program}"
here="$(cd "$(dirname "$0")" && pwd)"
artifacts="${OSTREL_ARTIFACT_DIR:-$PWD}"
mkdir -p "$artifacts"
for tool in Xvfb xdotool xwininfo import compare convert openbox python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool missing (scripts/install-deps)" >&2; exit 1; }
done
unset QT_QPA_PLATFORM
[[ -n ${OSTREL_NETNS_INSIDE:-} ]] || { echo "FAIL: run it through tests/netns/run" >&2; exit 1; }

viewer="" world_pid=""
source "$here/lib/road.sh"
shot() { import -window root "$artifacts/world-dropbox-$1.png"; }

# The world with its fake Dropbox, its commands from a pipe.
mkfifo "$tmp/commands"
"$world" <"$tmp/commands" >"$tmp/world.out" 2>&1 &
world_pid=$!
started+=("$world_pid")
exec 3>"$tmp/commands"
wait_for "$tmp/world.out" "^ready$" || fail "the world never said ready"
dropbox=$(sed -n 's/^dropbox url=//p' "$tmp/world.out")
[[ $dropbox == http://127.0.0.1:* ]] || fail "the world runs no fake Dropbox"
# dropbox_saw KEY TEXT: the fake Dropbox's record KEY (a list) holds TEXT.
dropbox_saw() {
  python3 - "$dropbox" "$1" "$2" <<'EOF'
import json, sys, urllib.request
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
state = json.load(opener.open(sys.argv[1] + "/test/state", timeout=10))
sys.exit(0 if sys.argv[3] in state[sys.argv[2]] else 1)
EOF
}

start_screen

# The viewer as the README starts it: the world's settings lines are its environment.
env $(sed -n 's/^env //p' "$tmp/world.out") HOME="$HOME" QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 ALSOFT_DRIVERS=null \
  stdbuf -oL -eL "$ostrel" >"$tmp/viewer.out" 2>&1 &
viewer=$!
started+=("$viewer")
win=$(main_window) || fail "no window"
window_ready "$win" || fail "the window was never drawn where it stays"
window_origin "$win"
# text_at X Y WIDTH: whether the pane's dark list shows light text in the row at Y (its middle):
# a few light pixels on a dark ground (the pane's own light ground, where no list is, is not it).
text_at() {
  local lit
  import -window root -crop "$3x14+$((cx + $1))+$((cy + $2 - 7))" +repage "$tmp/row.png"
  lit=$(convert "$tmp/row.png" -colorspace Gray -threshold 60% -format "%[fx:mean]" info:)
  python3 -c "import sys; sys.exit(0 if 0.03 < float(sys.argv[1]) < 0.6 else 1)" "$lit"
}
# until_text X Y WIDTH: the row shows text within 20 s.
until_text() {
  local _
  for _ in $(seq 1 40); do
    text_at "$@" && return 0
    kill -0 "$viewer" 2>/dev/null || fail "the viewer ended"
    sleep 0.5
  done
  return 1
}

# menu_up: a pop-up menu of the viewer's is on the screen (at most 20 s): a window of its own that
# the window manager does not manage, of a menu's height (not a tool-tip's).
menu_up() {
  local w _ h
  for _ in $(seq 1 40); do
    for w in $(xdotool search --onlyvisible --class ostrel 2>/dev/null); do
      [[ $w == "$win" ]] && continue
      xwininfo -id "$w" | grep -q "Override Redirect State: yes" || continue
      h=$(xwininfo -id "$w" | awk '/Height:/ {print $2}')
      [[ ${h:-0} -gt 50 ]] && return 0
    done
    sleep 0.5
  done
  return 1
}

# 1. The playback menu's Dropbox: the accounts list with its + button. The keys wait for the menu:
#    the window manager holds the click until it has focused the window, and keys typed meanwhile
#    would go to the main window.
click 270 26
menu_up || { shot menu; fail "the playback menu did not open"; }
xdotool key Down Down Down Return
until_text 30 74 120 || { shot pane; fail "the Dropbox pane shows no accounts list"; }
shot pane

# 2. The + button links the world's account through the stand-in browser.
click 196 74
for _ in $(seq 1 60); do
  dropbox_saw calls /2/users/get_current_account && break
  kill -0 "$viewer" 2>/dev/null || fail "the viewer ended"
  sleep 0.5
done
dropbox_saw token_grants authorization_code || fail "the viewer never exchanged a sign-in code"
dropbox_saw calls /2/users/get_current_account || fail "the viewer never asked who the account is"
until_text 50 99 120 || { shot linked; fail "no account row after the link"; }
shot linked

# 3. The account's recordings, one level at a time: its cameras, a camera's days, a day's times.
click 90 99
until_text 50 119 120 || { shot cameras; fail "no camera of the account"; }
click 100 119
until_text 70 138 120 || { shot days; fail "no day of the camera"; }
click 120 138
until_text 90 157 120 || { shot times; fail "no recording of the day"; }
shot recordings

# 4. A double-click on the first recording plays it on the playback tile, and its pictures advance:
#    two looks at the tile while it shows the recording's picture (bright, not the dark tile) differ
#    (the picture's counter runs). The recording lasts a minute; a look can take seconds on a busy
#    machine, so they follow one another without a pause.
double_click 130 157
picture() {  # picture NAME: the playback tile's picture now, as $tmp/NAME.png; prints its brightness
  import -window root -crop "860x580+$((cx + 240))+$((cy + 115))" +repage "$tmp/$1.png"
  convert "$tmp/$1.png" -colorspace Gray -format "%[fx:mean]" info:
}
bright() { python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.35 else 1)" "$1"; }
advanced="" seen="" until=$((SECONDS + 60))
while [[ $SECONDS -lt $until && -z $advanced ]]; do
  kill -0 "$viewer" 2>/dev/null || fail "the viewer ended"
  b=$(picture look)
  bright "$b" || { [[ -n $seen ]] && break; continue; }  # not yet playing, or played to its end
  if [[ -n $seen ]]; then
    d=$(compare -metric AE -fuzz 10% "$tmp/seen.png" "$tmp/look.png" null: 2>&1 || true)
    python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 150 else 1)" "${d%% *}" && advanced=1
  fi
  seen=1
  mv "$tmp/look.png" "$tmp/seen.png"
done
shot playing
[[ -n $seen ]] || fail "the recording never showed on the playback tile (brightness $b)"
[[ -n $advanced ]] || fail "the recording's picture did not advance"
dropbox_saw calls /2/files/get_temporary_link || fail "the recording was not asked for"

kill -TERM "$viewer"
set +e; wait "$viewer"; rc=$?; set -e
viewer=""
[[ $rc -eq 0 ]] || fail "SIGTERM ended the viewer with $rc"
echo "quit" >&3
exec 3>&-
set +e; wait "$world_pid"; rc=$?; set -e
[[ $rc -eq 0 ]] || fail "the world ended with status $rc"
echo "viewer and the world's Dropbox: all checks passed"
