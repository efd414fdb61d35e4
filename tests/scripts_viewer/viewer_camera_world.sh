#!/usr/bin/env bash
# A user tries the viewer against the camera world (build/tests/ostrel-camera-world), with the real
# viewer on a virtual X screen under a window manager, by pointer and keys (xdotool):
#   - a double-click on "gate" plays it: the tile shows the camera's picture and its pictures
#     advance (screenshots of the tile differ), and once the volume is up its sound is heard
#     (OpenAL Soft's wave backend writes what plays to a file: a 440 Hz tone is in it);
#   - the tile's microphone button talks back through "gate", a speaker model: the camera hears
#     the test's microphone (ALSA's file plugin reading a 440 Hz tone from a pipe), until the
#     button is clicked again;
#   - "hall", played on the second tile, gets the firmware prompt: the world's catalogue offers
#     its client model a newer firmware; Escape cancels it;
#   - "porch", played on the third tile, pans when the panel's arrow is clicked (it grants motor
#     control) and its patrol window opens with the camera's presets;
#   - the LAN search pane finds "gate", which lives on a network of its own (a veth pair made in
#     the test's namespace) and answers the search there;
#   - SIGTERM ends the viewer with status 0, "quit" ends the world with status 0.
# Screenshots land in the artifacts folder (camera-world-*.png).
#   viewer_camera_world.sh <path to the ostrel binary>      (the world: $OSTREL_CAMERA_WORLD)
set -euo pipefail
ostrel="$1"
world="${OSTREL_CAMERA_WORLD:?the camera world program}"
here="$(cd "$(dirname "$0")" && pwd)"
artifacts="${OSTREL_ARTIFACT_DIR:-$PWD}"
mkdir -p "$artifacts"
for tool in Xvfb xdotool xwininfo xprop import compare convert openbox python3 ip; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool missing (scripts/install-deps)" >&2; exit 1; }
done
unset QT_QPA_PLATFORM
# It makes network interfaces: only inside the namespace tests/netns/run made for it.
[[ -n ${OSTREL_NETNS_INSIDE:-} ]] || { echo "FAIL: run it through tests/netns/run" >&2; exit 1; }

viewer="" world_pid=""
source "$here/lib/road.sh"
road_cleanup() { ip link del lan0 2>/dev/null || true; }
shot() { import -window root "$artifacts/camera-world-$1.png"; }

# "gate" lives on a LAN of its own: the viewer's side 10.77.0.1, the camera 10.77.0.2.
ip link add lan0 type veth peer name lan0p
ip addr add 10.77.0.1/24 brd + dev lan0
ip addr add 10.77.0.2/24 brd + dev lan0p
ip link set lan0 up
ip link set lan0p up

# The world, its commands from a pipe.
mkfifo "$tmp/commands"
"$world" --no-dropbox --lan 10.77.0.2 <"$tmp/commands" >"$tmp/world.out" 2>&1 &
world_pid=$!
started+=("$world_pid")
exec 3>"$tmp/commands"
wait_for "$tmp/world.out" "^ready$" || fail "the world never said ready"
grep -q "^camera id=144155166 .* speaker=1 .* lan_search=1$" "$tmp/world.out" || fail "gate is not the LAN camera"

# The user's camera list: the world's three cameras.
mkdir -p "$XDG_DATA_HOME/Ostrel"
python3 "$here/../ostrel/tree_archive_tool.py" list "$XDG_DATA_HOME/Ostrel/cameraList.data" \
  porch=123045256:1234:5 hall=111222233:4321:102 gate=144155166:5678:24

# What plays is written to a wave file; the microphone is a pipe that a tone is written into at the
# pace of real time (ALSA's file plugin reads it for the capture; its slave takes what is played).
cat >"$tmp/alsoft.conf" <<EOF
[general]
channels = mono
sample-type = int16
frequency = 8000
[wave]
file = $tmp/heard.wav
EOF
mkfifo "$tmp/microphone"
mkdir "$tmp/home"
cat >"$tmp/home/.asoundrc" <<EOF
pcm.!default {
  type file
  slave.pcm "null"
  file "/dev/null"
  infile "$tmp/microphone"
  format "raw"
}
EOF
python3 - "$tmp/microphone" <<'EOF' &
import math, os, struct, sys, time
tone = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 8000))) for i in range(800))
while True:
    fd = os.open(sys.argv[1], os.O_WRONLY)  # until the viewer opens its microphone
    due = time.monotonic()
    try:
        while True:
            os.write(fd, tone)
            due += 0.1
            time.sleep(max(0.0, due - time.monotonic()))
    except BrokenPipeError:
        os.close(fd)  # the microphone closed; wait for the next
EOF
started+=($!)

start_screen

# The viewer with the world's settings.
while read -r name; do export "$name"; done < <(sed -n 's/^env //p' "$tmp/world.out")
[[ -n ${OSTREL_FIRMWARE_CATALOGUE_URL:-} ]] || fail "the world names no firmware catalogue"
# OpenAL plays through the wave backend and captures through ALSA, which reads the home's .asoundrc.
env HOME="$tmp/home" QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 ALSOFT_DRIVERS=wave,alsa ALSOFT_CONF="$tmp/alsoft.conf" \
  stdbuf -oL -eL "$ostrel" >"$tmp/viewer.out" 2>&1 &
viewer=$!
started+=("$viewer")
win=$(main_window) || fail "no window"
window_ready "$win" || fail "the window was never drawn where it stays"
# Where the window's content (the top bar's corner) is on the screen; everything below is placed
# from there as the viewer lays it out at 1120 x 716, a menu bar above it.
window_origin "$win"
declare -A row=([porch]=107 [hall]=157 [gate]=207)
# The tiles' pictures, x y width height inside the content, and their microphone buttons.
tile1="240 95 420 280" tile2="686 95 420 280" tile3="240 428 420 280"
# picture TILE NAME: that tile's picture now, as $tmp/NAME.png; prints its mean brightness (0..1).
picture() {
  local x y w h
  read -r x y w h <<<"$1"
  import -window root -crop "${w}x${h}+$((cx + x))+$((cy + y))" +repage "$tmp/$2.png"
  convert "$tmp/$2.png" -colorspace Gray -format "%[fx:mean]" info:
}
# plays TILE: within 60 s the tile shows a picture (the test pattern, bright, not the dark tile with
# its "Loading video..."), and twice in a row the next look at it, a second later, shows another.
plays() {
  local b d changes=0 until=$((SECONDS + 60))
  b=$(picture "$1" look-a)
  while [[ $SECONDS -lt $until ]]; do
    kill -0 "$viewer" 2>/dev/null || fail "the viewer ended"
    sleep 1
    b=$(picture "$1" look-b)
    d=$(compare -metric AE -fuzz 10% "$tmp/look-a.png" "$tmp/look-b.png" null: 2>&1 || true)
    mv "$tmp/look-b.png" "$tmp/look-a.png"
    if python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.35 and float(sys.argv[2]) > 150 else 1)" "$b" "${d%% *}"; then
      changes=$((changes + 1))
      [[ $changes -ge 2 ]] && return 0
    else
      changes=0
    fi
  done
  echo "last look: brightness $b, $d pixels changed" >&2
  return 1
}
# lit X Y WIDTH HEIGHT: the share of light pixels (text on the dark lists) in that part of the content.
lit() {
  import -window root -crop "$3x$4+$((cx + $1))+$((cy + $2))" +repage "$tmp/lit.png"
  convert "$tmp/lit.png" -colorspace Gray -threshold 60% -format "%[fx:mean]" info:
}
# lan_pane: the LAN search pane shows, not the camera list: nothing is drawn where the list's second
# and third rows (hall, gate) stand; the search pane lists one camera here, gate, in its first row.
lan_pane() { python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) < 0.002 else 1)" "$(lit 30 140 170 90)"; }
# until_lan_row: gate's row is drawn on the LAN search pane, its ID in light text on the dark list (at
# most 20 s).
until_lan_row() {
  local _
  for _ in $(seq 1 40); do
    lan_pane && python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.03 else 1)" "$(lit 50 86 180 24)" && return 0
    kill -0 "$viewer" 2>/dev/null || fail "the viewer ended"
    sleep 0.5
  done
  return 1
}
# search_requests: the LAN search requests the engine has taken in (it logs each request it takes).
search_requests() { grep -c "Recvd Ostrel msg type = 0xf," "$tmp/viewer.out" || true; }
# until_search_requests N: the engine has taken N of them in all (at most 20 s).
until_search_requests() {
  local _
  for _ in $(seq 1 100); do [[ $(search_requests) -ge $1 ]] && return 0; sleep 0.2; done
  return 1
}

# 1. "gate" plays on the first tile; its pictures advance. The volume goes up (a new user's is 0).
double_click 116 "${row[gate]}"
plays "$tile1" || { shot gate; fail "gate's tile shows no advancing picture"; }
shot gate
# The volume knob is dragged to the slider's far end: a key typed after a click could overtake it,
# as the window manager holds the pointer's events until it has focused the window, and a busy
# machine may run it late; the pointer's own events keep their order.
xdotool mousemove $((cx + 983)) $((cy + 26)) mousedown 1 mousemove $((cx + 1120)) $((cy + 26)) mouseup 1

# 2. Talk-back: the microphone button sends what the microphone hears until it is clicked again.
click 621 78
until_seen 144155166 talk_loud 10 20 || fail "gate never heard the microphone"
click 621 78
# Switched off, the talk stops: gate's count of what it heard holds still over 1.5 s (what was on
# its way when the click was taken may still come in first).
quiet="" heard=$(seen 144155166 talk)
for _ in $(seq 1 12); do
  sleep 1.5
  now=$(seen 144155166 talk)
  [[ $now -eq $heard ]] && { quiet=1; break; }
  heard=$now
done
[[ -n $quiet ]] || fail "gate still hears the microphone after it was switched off"

# 3. "hall" on the second tile: the firmware prompt comes up for it.
[[ -z $(dialogs) ]] || fail "a window is up before hall plays: $(dialogs)"
click 895 239
double_click 116 "${row[hall]}"
plays "$tile2" || { shot hall; fail "hall's tile shows no advancing picture"; }
prompt=$(dialog_up '$2 < 500') || true
shot firmware-prompt
[[ -n $prompt ]] || fail "no firmware prompt for hall"
xdotool windowactivate --sync "$prompt" key Escape
no_dialog || fail "Escape left the firmware prompt up"

# 4. "porch" on the third tile: it pans, and its patrol window opens with its presets.
click 450 549
double_click 116 "${row[porch]}"
plays "$tile3" || { shot porch; fail "porch's tile shows no advancing picture"; }
click 57 619
until_seen 123045256 moves 1 10 || fail "porch did not take the pan/tilt move"
click 166 683
until_seen 123045256 patrol 1 20 || fail "porch was never asked for its patrol"
patrol=$(dialog_up '$2 >= 500') || true
shot patrol
[[ -n $patrol ]] || fail "no patrol window"
read -r px py pw ph <<<"$(geometry "$patrol")"
xdotool mousemove $((px + pw - 65)) $((py + ph - 25)) click 1  # Cancel
no_dialog || fail "Cancel left the patrol window up"

# 5. The LAN search pane. A double-click on its folder empties it and asks the engine for a search:
#    gate answers from its LAN, and the search's report, 1.5 s later, fills the folder again. A
#    request that comes while a report is still due starts no search of its own: that report
#    answers it (the engine's rule; the engine also searches by itself every 91.5 s, and a road
#    slowed down by a busy machine can meet that search's report window). So the road puts its
#    request there on purpose: it asks twice at once, the second request inside the first one's
#    report window, and sees the report list gate. Then it asks once more, after every window
#    that can be open, and that request's broadcast reaches gate and its report lists gate again.
click 390 26
for _ in $(seq 1 100); do lan_pane && break; sleep 0.2; done
lan_pane || { shot lan-search; fail "the LAN search pane did not show"; }
before=$(seen 144155166 lan_answers)
asked=$(search_requests)
xdotool mousemove $((cx + 112)) $((cy + 67)) click --repeat 2 --delay 80 1 sleep 0.25 click --repeat 2 --delay 80 1
until_search_requests $((asked + 2)) || fail "the engine did not take the two search requests"
# Every search asked for until now began before this moment: the engine took the requests first.
taken=${EPOCHREALTIME/./}
until_lan_row || { shot lan-search; fail "the LAN search pane does not list gate after the search's report"; }
# A search's report window closes 1.5 s after the search began; the engine's own next search is
# 90 s after the last. From here on a request starts a search of its own.
while (( ${EPOCHREALTIME/./} < taken + 1600000 )); do sleep 0.1; done
between=$(seen 144155166 lan_answers)
asked=$(search_requests)
double_click 112 67
until_search_requests $((asked + 1)) || fail "the engine did not take the search request"
until_seen 144155166 lan_answers $((between + 1)) 20 || fail "gate never answered the search the viewer asked for"
until_lan_row || { shot lan-search; fail "the LAN search pane does not list gate after its search's report"; }
shot lan-search
after=$(seen 144155166 lan_answers)
# What the two requests at once brought, in searches of this many answers (for the log).
per=$((after - between))
case $((between - before)) in
  0) echo "LAN search: both requests at once were answered by the report of the engine's own search" ;;
  "$per") echo "LAN search: the second request was answered by the first one's report ($per answers, one search)" ;;
  *) echo "LAN search: the two requests at once brought $((between - before)) answers, a search brings $per" ;;
esac

# 6. The sound: what played holds the camera's tone.
kill -TERM "$viewer"
set +e; wait "$viewer"; rc=$?; set -e
viewer=""
[[ $rc -eq 0 ]] || fail "SIGTERM ended the viewer with $rc"
python3 - "$tmp/heard.wav" <<'EOF' || fail "the camera's sound was not heard"
import math, struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(b"data")
samples = struct.unpack("<%dh" % ((len(data) - at - 8) // 2), data[at + 8:at + 8 + (len(data) - at - 8) // 2 * 2])
# 100 ms blocks where a 440 Hz tone stands out (Goertzel) over a level a listener hears.
k = 2 * math.cos(2 * math.pi * 440 / 8000)
toned = 0
for start in range(0, len(samples) - 800, 800):
    block = samples[start:start + 800]
    s1 = s2 = 0.0
    for x in block:
        s1, s2 = x + k * s1 - s2, s1
    tone = math.sqrt(max(s1 * s1 + s2 * s2 - k * s1 * s2, 0)) / 400
    rms = math.sqrt(sum(x * x for x in block) / 800)
    if rms > 100 and tone > 0.5 * rms:
        toned += 1
print("blocks of the tone heard:", toned, "of", len(samples) // 800)
sys.exit(0 if toned >= 10 else 1)
EOF

echo "quit" >&3
exec 3>&-
set +e; wait "$world_pid"; rc=$?; set -e
[[ $rc -eq 0 ]] || fail "the world ended with status $rc"
echo "viewer and camera world: all checks passed"
