#!/usr/bin/env bash
# The camera world as a program: it starts from the shell, says where everything listens, serves
# its firmware catalogues, and the engine host (tools/wsqc) plays its cameras by ID through its
# rendezvous servers and reads a camera's settings through the server that holds it; its scripted
# faults (a refused login, a camera off the network) reach the play reply; "quit" ends it with
# status 0.
#   camera_world.sh <path to wsqc>      (the world: $OSTREL_CAMERA_WORLD)
set -euo pipefail
wsqc="$1"
world="${OSTREL_CAMERA_WORLD:?the camera world program}"
here="$(cd "$(dirname "$0")" && pwd)"
client="$here/../peers/play_client.py"
tmp=$(mktemp -d)
engine=""
cleanup() {
  [[ -n "$engine" ]] && kill "$engine" 2>/dev/null || true
  [[ -n "${world_pid:-}" ]] && kill "$world_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$tmp"/*.out; do echo "--- $f"; cat "$f"; done; exit 1; }

wait_for() {  # wait_for FILE TEXT
  for _ in $(seq 1 300); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# The world, its commands from a pipe this script writes.
mkfifo "$tmp/commands"
"$world" <"$tmp/commands" >"$tmp/world.out" 2>&1 &
world_pid=$!
exec 3>"$tmp/commands"
wait_for "$tmp/world.out" "^ready$" || fail "the world never said ready"
grep -q "^server rendezvous_1 ip=127.0.0.11 " "$tmp/world.out" || fail "no first rendezvous server line"
grep -q "^camera id=123045256 password=1234 model=5 lan=127.0.0.2:20000 sd=1 pan_tilt=1 speaker=0 client_model=OST1 firmware=30700 lan_search=0$" "$tmp/world.out" ||
  fail "no line for the pan/tilt camera"
[[ $(grep -c "^camera " "$tmp/world.out") -eq 3 ]] || fail "not three cameras"
grep -q "^recording id=111222233 start=1704110400 file=20240101/120000.crf$" "$tmp/world.out" || fail "no recording line"
url=$(sed -n 's/^dropbox url=//p' "$tmp/world.out")
[[ $url == http://127.0.0.1:* ]] || fail "no Dropbox line"
python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1] + "/test/state", timeout=10)' "$url" ||
  fail "the fake Dropbox does not answer at $url"
# The firmware catalogues, where the settings line points the viewer: the JSON one offers P1 30800.
catalogue=$(sed -n 's/^env OSTREL_FIRMWARE_CATALOGUE_URL=//p' "$tmp/world.out")
grep -q "^firmware url=$catalogue model=P1 version=30800$" "$tmp/world.out" || fail "no firmware line"
python3 - "$catalogue" <<'EOF' || fail "the catalogues are not served at $catalogue"
import json, sys, urllib.request
products = json.load(urllib.request.urlopen(sys.argv[1] + "/versions.json", timeout=10))["products"]
assert [(p["model"], p["version"]) for p in products] == [("DQX510", "30800")], products
text = urllib.request.urlopen(sys.argv[1] + "/pelmafw.info", timeout=10).read().decode()
assert any(line.startswith("P1|30800|") for line in text.splitlines()), text
EOF

# The engine host with the world's settings.
while read -r name; do export "$name"; done < <(sed -n 's/^env //p' "$tmp/world.out")
[[ ${OSTREL_RENDEZVOUS_2_IP:-} == 127.0.0.12 ]] || fail "no settings lines"
"$wsqc" --viewer-port 7638 --engine-port 7637 >"$tmp/engine.out" 2>&1 &
engine=$!
wait_for "$tmp/engine.out" "wsqc: engine port 7637" || fail "the engine host did not start"

play() {  # play ID PASSWORD [WAIT] -> the client's output in $tmp/play.out, its status in $status
  set +e
  python3 "$client" --engine-port 7637 --viewer-port 7638 --camera "$1" --password "$2" --media-bytes 10000 \
    --wait "${3:-40}" >"$tmp/play.out" 2>&1
  status=$?
  set -e
  cat "$tmp/play.out"
}

# 1. A camera of the world plays by ID: the reply names a media port and its stream arrives.
play 123045256 1234
[[ $status -eq 0 ]] || fail "camera 123045256 did not play (status $status)"
grep -q "^play result=0 reason=0 port=" "$tmp/play.out" || fail "not a successful play reply"

# 2. A settings job goes to the server that holds the camera, which passes it on and the camera's
#    answer back: the video settings of 111222233 are read with its admin account.
set +e
python3 "$client" --engine-port 7637 --viewer-port 7638 --camera 111222233 --password 4321 \
  --video-settings admin:adminpw --wait 40 >"$tmp/play.out" 2>&1
status=$?
set -e
cat "$tmp/play.out"
[[ $status -eq 0 ]] && grep -q "^settings result=0 " "$tmp/play.out" || fail "the video settings of 111222233 were not read"

# 3. A refused login: the play fails with reason 1 (login failed).
echo "refuse-login 111222233" >&3
wait_for "$tmp/world.out" "^ok refuse-login 111222233$" || fail "the world did not take refuse-login"
play 111222233 4321
[[ $status -eq 1 ]] && grep -q "^play result=1 reason=1 " "$tmp/play.out" || fail "the refused login was not reported"
echo "allow-login 111222233" >&3
wait_for "$tmp/world.out" "^ok allow-login 111222233$" || fail "the world did not take allow-login"
play 111222233 4321
[[ $status -eq 0 ]] || fail "camera 111222233 did not play after its login was allowed again"

# 4. A camera off the network does not play, and back on the network it does. The engine's own
#    give-up comes minutes later, so the play is watched until the engine has found the camera
#    silent on the direct road and turns to a relay (the world has none for it): a camera that
#    still answered would have played before that.
echo "drop 144155166" >&3
wait_for "$tmp/world.out" "^ok drop 144155166$" || fail "the world did not take drop"
engine_mark=$(wc -c <"$tmp/engine.out")
python3 "$client" --engine-port 7637 --viewer-port 7638 --camera 144155166 --password 5678 --media-bytes 10000 \
  --wait 60 >"$tmp/play.out" 2>&1 &
client_pid=$!
for _ in $(seq 1 300); do
  tail -c +"$((engine_mark + 1))" "$tmp/engine.out" | grep -q "in RequestHttpRelayServer" && break
  sleep 0.1
done
tail -c +"$((engine_mark + 1))" "$tmp/engine.out" | grep -q "in RequestHttpRelayServer" ||
  fail "the engine never gave up the direct road to the dropped camera"
sleep 0.2  # a play reply sent just before the turn reaches the client
kill "$client_pid" 2>/dev/null || true
wait "$client_pid" 2>/dev/null || true
cat "$tmp/play.out"
! grep -q "^play result=0" "$tmp/play.out" || fail "a dropped camera played"
echo "restore 144155166" >&3
wait_for "$tmp/world.out" "^ok restore 144155166$" || fail "the world did not take restore"
play 144155166 5678
[[ $status -eq 0 ]] || fail "camera 144155166 did not play once it was back on the network"

# 5. An unknown command is refused; quit ends the world with status 0.
echo "explode 123045256" >&3
wait_for "$tmp/world.out" "^error unknown command explode$" || fail "an unknown command was not refused"
echo "quit" >&3
exec 3>&-
set +e; wait "$world_pid"; rc=$?; set -e
world_pid=""
[[ $rc -eq 0 ]] || fail "the world ended with status $rc"
echo "camera world: all checks passed"
