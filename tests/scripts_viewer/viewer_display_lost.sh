#!/usr/bin/env bash
# The display goes away under a playing, recording viewer (the real viewer, the camera world, a
# virtual X screen under a window manager, driven by pointer and keys with xdotool): "porch" plays
# and records on the first tile, "hall" plays on the second, and the X server ends. The viewer ends
# as its quit does without its windows:
#   - with status 1 and one line saying why, no abort and no crash;
#   - both cameras stopped (their frame counts stand still after the end);
#   - porch's recording kept as a recording in its day folder, no tile's live store left behind,
#     and nothing kept for hall, which never recorded.
#   viewer_display_lost.sh <path to the ostrel binary>      (the world: $OSTREL_CAMERA_WORLD)
set -euo pipefail
ostrel="$1"
world="${OSTREL_CAMERA_WORLD:?the camera world program}"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in Xvfb xdotool xwininfo openbox python3 pgrep sqlite3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool missing (scripts/install-deps)" >&2; exit 1; }
done
unset QT_QPA_PLATFORM
[[ -n ${OSTREL_NETNS_INSIDE:-} ]] || { echo "FAIL: run it through tests/netns/run" >&2; exit 1; }

viewer=""
source "$here/lib/road.sh"

mkfifo "$tmp/commands"
"$world" --no-dropbox <"$tmp/commands" >"$tmp/world.out" 2>&1 &
started+=($!)
exec 3>"$tmp/commands"
wait_for "$tmp/world.out" "^ready$" || fail "the world never said ready"
# frames ID: the frames the camera has sent in all.
frames() { seen "$1" frames; }
# streaming ID: the camera sends frames (more of them a second later).
streaming() {
  local a
  a=$(frames "$1")
  sleep 1
  [[ $(frames "$1") -gt ${a:-0} ]]
}

mkdir -p "$XDG_DATA_HOME/Ostrel"
python3 "$here/../ostrel/tree_archive_tool.py" list "$XDG_DATA_HOME/Ostrel/cameraList.data" \
  porch=123045256:1234:5 hall=111222233:4321:102
cat >"$tmp/alsoft.conf" <<EOF
[wave]
file = $tmp/heard.wav
EOF

start_screen

while read -r name; do export "$name"; done < <(sed -n 's/^env //p' "$tmp/world.out")
env QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 ALSOFT_DRIVERS=wave ALSOFT_CONF="$tmp/alsoft.conf" \
  stdbuf -oL -eL "$ostrel" >"$tmp/viewer.out" 2>&1 &
viewer=$!
started+=("$viewer")
win=$(main_window) || fail "no window"
window_ready "$win" || fail "the window was never drawn where it stays"
window_origin "$win"

# porch on the first tile, hall on the second (its firmware prompt sent away), porch recording.
double_click 116 107
for _ in $(seq 1 30); do streaming 123045256 && break; done
streaming 123045256 || fail "porch never streamed"
click 895 239
double_click 116 157
for _ in $(seq 1 30); do streaming 111222233 && break; done
streaming 111222233 || fail "hall never streamed"
# hall's firmware prompt (the world's catalogue offers its model a newer firmware) is sent away, so
# that the click on the record button reaches the main window.
prompt=$(dialog_up '$2 < 500') || fail "no firmware prompt for hall"
xdotool windowactivate --sync "$prompt" key Escape
no_dialog || fail "Escape left the firmware prompt up"
click 561 78  # the first tile's record button
recordings="$HOME/Videos/Ostrel/Recording"
# The recording holds a picture once the tile's store has committed a key frame: while a tile
# records, its store commits at every key frame (the world's stream has one a second); before, it
# has committed no frame; and a store the quit finds without one holds nothing to keep. The store is
# read from a copy, so the viewer's writes never wait on a reader of ours: its journal is copied
# first, so that a copy taken amid a write is taken back to the last commit when it is opened.
recorded() {
  local store
  store=$(find "$recordings/L@porch-123045256" -name 'temp-ch0.sdb' 2>/dev/null | head -1)
  [[ -n $store ]] || return 1
  rm -f "$tmp/store.sdb" "$tmp/store.sdb-journal"
  cp "$store-journal" "$tmp/store.sdb-journal" 2>/dev/null || true
  cp "$store" "$tmp/store.sdb" 2>/dev/null || return 1
  [[ $(sqlite3 "$tmp/store.sdb" "select count(*) from ESFrame where IsKey = 1;" 2>/dev/null || echo 0) -gt 0 ]]
}
for _ in $(seq 1 100); do recorded && break; sleep 0.3; done
recorded || fail "porch's recording never held a key frame"

# The X server ends.
xserver=$(pgrep -f "^Xvfb :$display " | head -1)
[[ -n $xserver ]] || fail "no X server for :$display"
kill -TERM "$xserver"
ended=""
for _ in $(seq 1 200); do
  kill -0 "$viewer" 2>/dev/null || { ended=1; break; }
  sleep 0.1
done
[[ -n $ended ]] || fail "the viewer did not end within 20 s of the display"
set +e; wait "$viewer"; rc=$?; set -e
viewer=""
[[ $rc -eq 1 ]] || fail "the viewer ended with status $rc, not 1"
grep -qx "The display went away: Ostrel stopped its cameras, kept its recordings and ended." "$tmp/viewer.out" ||
  fail "the viewer did not say why it ended"
! grep -Eq "terminate called|Segmentation|Aborted" "$tmp/viewer.out" || fail "the viewer crashed on its way out"

# Both cameras stopped: no frame more once the viewer has gone.
porch=$(frames 123045256) hall=$(frames 111222233)
sleep 2
[[ $(frames 123045256) -eq $porch ]] || fail "porch still streams after the viewer ended"
[[ $(frames 111222233) -eq $hall ]] || fail "hall still streams after the viewer ended"

# porch's recording is kept in its day folder; no live store is left behind; hall kept nothing.
kept=$(find "$recordings/L@porch-123045256" -name '*.sdb' ! -name 'temp-ch*' 2>/dev/null | wc -l)
[[ $kept -eq 1 ]] || fail "porch's recording was not kept ($kept found): $(find "$recordings" 2>/dev/null)"
[[ -z $(find "$recordings" -name 'temp-ch*' 2>/dev/null) ]] || fail "a live store was left: $(find "$recordings" -name 'temp-ch*')"
[[ ! -e "$recordings/L@hall-111222233" ]] || fail "hall, which never recorded, left $(find "$recordings/L@hall-111222233")"

echo "quit" >&3
echo "the display went away: the viewer ended with status 1, its cameras stopped and its recording kept"
