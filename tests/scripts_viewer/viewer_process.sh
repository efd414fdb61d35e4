#!/usr/bin/env bash
# The viewer as a process: one instance per runtime folder, a start-up failure ends with status 1,
# SIGTERM ends it cleanly with its settings file written, and an engine port another program holds
# is either passed over or, when every one is held, named as it ends.
#   viewer_process.sh <path to the ostrel binary>
set -euo pipefail
ostrel="$1"
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
pid=""
cleanup() { [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do echo "--- $f" >&2; cat "$f" >&2; done; exit 1; }

# Waits (bounded) for a condition; a wait, not a measurement.
wait_for() {
  local tries=0
  until eval "$1"; do
    tries=$((tries + 1))
    [[ $tries -lt 300 ]] || fail "gave up waiting for: $1"
    sleep 0.1
  done
}

settings="$XDG_DATA_HOME/Ostrel/ostrel_Info.plist"
lock="$XDG_RUNTIME_DIR/ostrel.lock"

# 1. The first viewer starts and holds the lock.
"$ostrel" >"$work/first.log" 2>&1 &
pid=$!
wait_for "[[ -f '$lock' && -f '$settings' ]] || ! kill -0 $pid 2>/dev/null"
kill -0 "$pid" 2>/dev/null || fail "the first viewer ended early"
# The receive thread binds the viewer port once the engine has started.
wait_for "ss -Hlun 'sport = :6038' | grep -q . || ! kill -0 $pid 2>/dev/null"

# 2. A second start in the same runtime folder says so and exits 1.
set +e
"$ostrel" >"$work/second.log" 2>&1
rc=$?
set -e
[[ $rc -eq 1 ]] || fail "second start exited $rc, not 1"
grep -q "Ostrel is already running" "$work/second.log" || fail "second start did not say why"
kill -0 "$pid" 2>/dev/null || fail "the first viewer did not survive the second start"

# 3. SIGTERM takes the quit path: status 0, settings file written with the sound state.
kill -TERM "$pid"
set +e
wait "$pid"
rc=$?
set -e
pid=""
[[ $rc -eq 0 ]] || fail "SIGTERM ended the viewer with $rc"
python3 - "$settings" <<'PY' || fail "settings file not as expected"
import plistlib, sys
d = plistlib.load(open(sys.argv[1], "rb"))
assert d.get("MuteValue") is False, d
assert d["recordingbookmark"].endswith(b"/Ostrel/") and d["snapshotbookmark"].endswith(b"/Ostrel/"), d
PY
[[ "$(stat -c %a "$settings")" == 600 ]] || fail "settings file mode $(stat -c %a "$settings")"

# Another program holds loopback UDP ports (127.0.0.1) until it is killed; it says "held" once they
# are all bound. It replaces the shell of its background job, so killing the job frees the ports.
hold_ports() {
  exec python3 -c '
import socket, sys, time
held = []
for p in sys.argv[1:]:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", int(p)))
    held.append(s)
print("held", flush=True)
time.sleep(3600)
' "$@"
}
holder=""
stop_holder() { [[ -n "$holder" ]] && kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null || true; holder=""; }
trap 'stop_holder; cleanup' EXIT

# 4. The lock went with the process: the next start works. Its engine port (6037) held by another
#    program, the viewer moves on to the probe's next port and runs. SIGTERM as soon as its ports
#    are bound (start-up still running, the window not shown) ends it cleanly too.
hold_ports 6037 >"$work/holder.log" 2>&1 &
holder=$!
wait_for "grep -q held '$work/holder.log' || ! kill -0 $holder 2>/dev/null"
grep -q held "$work/holder.log" || fail "could not hold port 6037"
"$ostrel" >"$work/moved.log" 2>&1 &
pid=$!
wait_for "ss -Hlun 'sport = :6038' | grep -q . || ! kill -0 $pid 2>/dev/null"
kill -0 "$pid" 2>/dev/null || fail "the viewer ended when its engine port was taken"
ss -Hlun 'src 127.0.0.1:6053' | grep -q . || fail "the engine did not move on to port 6053"
kill -TERM "$pid"
set +e
wait "$pid"
rc=$?
set -e
pid=""
[[ $rc -eq 0 ]] || fail "the viewer on a moved engine port ended with $rc"
stop_holder

# 5. Every port the probe and the engine's own bind would move to held: start-up ends with an
#    alert naming the port and status 1.
hold_ports 6037 6053 6069 6085 6101 6137 6237 6337 6437 6537 6637 6737 6837 6937 7037 >"$work/holder.log" 2>&1 &
holder=$!
wait_for "grep -q held '$work/holder.log' || ! kill -0 $holder 2>/dev/null"
grep -q held "$work/holder.log" || fail "could not hold the engine's ports"
set +e
"$ostrel" >"$work/taken.log" 2>&1
rc=$?
set -e
stop_holder
[[ $rc -eq 1 ]] || fail "taken engine port: exit $rc, not 1"
grep -q "port 6037 is in use" "$work/taken.log" || fail "the failure did not name the port"
echo "viewer process checks passed"
