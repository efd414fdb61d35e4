#!/usr/bin/env bash
# The viewer beside the camera world (build/tests/ostrel-camera-world): a user whose camera list
# holds three of the world's cameras starts the viewer, which asks the world's rendezvous servers
# about each of them by itself; a camera the world has taken off the network is asked about all
# the same, and the viewer keeps running until SIGTERM ends it with status 0.
#   viewer_camera_world.sh <path to the ostrel binary>      (the world: $OSTREL_CAMERA_WORLD)
set -euo pipefail
ostrel="$1"
world="${OSTREL_CAMERA_WORLD:?the camera world program}"
here="$(cd "$(dirname "$0")" && pwd)"
export QT_QPA_PLATFORM=offscreen
tmp=$(mktemp -d)
pid=""
world_pid=""
cleanup() {
  [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null || true
  [[ -n "$world_pid" ]] && kill "$world_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$tmp"/*.out; do echo "--- $f" >&2; tail -50 "$f" >&2; done; exit 1; }
wait_for() {  # wait_for FILE TEXT
  for _ in $(seq 1 600); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

mkfifo "$tmp/commands"
"$world" --no-dropbox <"$tmp/commands" >"$tmp/world.out" 2>&1 &
world_pid=$!
exec 3>"$tmp/commands"
wait_for "$tmp/world.out" "^ready$" || fail "the world never said ready"
while read -r name; do export "$name"; done < <(sed -n 's/^env //p' "$tmp/world.out")
echo "drop 144155166" >&3
wait_for "$tmp/world.out" "^ok drop 144155166$" || fail "the world did not take drop"

# The user's camera list: the world's three cameras.
mkdir -p "$XDG_DATA_HOME/Ostrel"
python3 "$here/../ostrel/tree_archive_tool.py" list "$XDG_DATA_HOME/Ostrel/cameraList.data" \
  porch=123045256:1234:5 hall=111222233:4321:6 gate=144155166:5678:7

"$ostrel" >"$tmp/viewer.out" 2>&1 &
pid=$!

# Every listed camera is looked up through the world's servers, the dropped one too.
asked() {
  local before id
  before=$(grep -c "^ok seen$" "$tmp/world.out" || true)
  echo "seen" >&3
  for _ in $(seq 1 50); do
    [[ $(grep -c "^ok seen$" "$tmp/world.out" || true) -gt $before ]] && break
    sleep 0.1
  done
  for id in 123045256 111222233 144155166; do
    grep "^seen id=$id " "$tmp/world.out" | tail -1 | grep -qv " lookups=0 " || return 1
  done
}
for _ in $(seq 1 60); do
  asked && break
  kill -0 "$pid" 2>/dev/null || fail "the viewer ended"
  sleep 1
done
asked || fail "not every listed camera was looked up: $(grep '^seen' "$tmp/world.out" | tail -3 | tr '\n' ' ')"
kill -0 "$pid" 2>/dev/null || fail "the viewer ended"

kill -TERM "$pid"
set +e; wait "$pid"; rc=$?; set -e
pid=""
[[ $rc -eq 0 ]] || fail "SIGTERM ended the viewer with $rc"
echo "quit" >&3
exec 3>&-
set +e; wait "$world_pid"; rc=$?; set -e
world_pid=""
[[ $rc -eq 0 ]] || fail "the world ended with status $rc"
echo "viewer and camera world: all checks passed"
