#!/usr/bin/env bash
# The viewer that cannot start, as the real binary on a virtual X screen: another user's process
# holds every port the viewer's probe tries (6038, 6054, 6070, 6086, 6102) before it starts. The
# viewer shows its alert naming the first port, the engine never runs behind the alert (its port
# stays free, the engine's start is never logged, and the other process hears nothing), and
# SIGTERM, then in a second start SIGINT, ends it with status 1 as the alert's OK button does.
#   viewer_ports_taken.sh <path to the ostrel binary>
set -euo pipefail
ostrel="$1"
for tool in Xvfb xdotool python3 ss; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool missing (scripts/install-deps)" >&2; exit 1; }
done
unset QT_QPA_PLATFORM
work=$(mktemp -d)
holder=""
cleanup() {
  [[ -n "$holder" ]] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do echo "--- $f" >&2; cat "$f" >&2; done; exit 1; }

# The other user's process: it holds the ports until SIGTERM, then says how many datagrams reached
# them ("heard N").
python3 -c '
import select, signal, socket, sys
held = []
for p in sys.argv[1:]:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", int(p)))
    held.append(s)
print("held", flush=True)
heard = 0
done = False
def stop(*_):
    global done
    done = True
signal.signal(signal.SIGTERM, stop)
while not done:
    try:
        ready, _, _ = select.select(held, [], [], 0.2)
    except InterruptedError:
        continue
    for s in ready:
        s.recv(65536)
        heard += 1
print("heard", heard, flush=True)
' 6038 6054 6070 6086 6102 >"$work/holder.log" 2>&1 &
holder=$!
for _ in $(seq 100); do grep -q held "$work/holder.log" && break; sleep 0.1; done
grep -q held "$work/holder.log" || fail "could not hold the viewer's ports"

export OSTREL_BIN="$ostrel" OSTREL_WORK="$work" OSTREL_WINDOW="$(dirname "$0")/lib/viewer_window.sh"
"$(dirname "$0")/../xvfb/run" -s "-screen 0 1280x800x24" bash -euo pipefail -c '
  fail() { echo "FAIL: $*" >&2; cat "$log" >&2 || true; exit 1; }
  source "$OSTREL_WINDOW"
  export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
  for signal in TERM INT; do
    log="$OSTREL_WORK/viewer-$signal.log"
    "$OSTREL_BIN" >"$log" 2>&1 &
    pid=$!
    trap "kill -KILL $pid 2>/dev/null || true" EXIT
    # The alert is the one window the viewer shows.
    main_window >/dev/null || fail "no alert came"
    grep -q "The loopback port 6038 is in use; Ostrel cannot start." "$log" || fail "the alert does not name the port"
    grep -q "The viewer could not bind a loopback port (tried 6038 to 6102)." "$log" || fail "the alert does not say why"
    ss -Hlun "sport = :6037" | grep -q . && fail "the engine bound its port behind the alert"
    grep -q "StartP2Pc" "$log" && fail "the engine ran behind the alert"
    kill -$signal $pid
    for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    kill -0 $pid 2>/dev/null && fail "SIG$signal did not end the viewer behind its alert"
    set +e; wait $pid; rc=$?; set -e
    [[ $rc -eq 1 ]] || fail "SIG$signal ended the viewer that could not start with $rc, not 1"
    echo "SIG$signal ended the alert with status 1"
  done
' || fail "the alert road failed"

kill "$holder"
wait "$holder" 2>/dev/null || true
holder=""
grep -q "heard 0" "$work/holder.log" || fail "the other user's process was sent datagrams: $(grep heard "$work/holder.log")"
echo "viewer cannot-start checks passed"
