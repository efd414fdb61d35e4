#!/usr/bin/env bash
# The headless engine host: prints the ports it bound, moves past a taken port, stops cleanly on
# SIGTERM and SIGINT, and fails with a clear line when no port can be bound.
set -euo pipefail
wsqc="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"; kill %1 %2 2>/dev/null || true' EXIT

fail() { echo "FAIL: $*"; exit 1; }

wait_for() {  # wait_for FILE TEXT
  for _ in $(seq 1 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}

# 1. Starts, reports its ports, stops on SIGTERM with status 0.
"$wsqc" --viewer-port 7038 --engine-port 7037 >"$tmp/out1" 2>&1 &
pid=$!
wait_for "$tmp/out1" "wsqc: engine port 7037, viewer port 7038" || fail "no port line: $(cat "$tmp/out1")"
kill -TERM $pid
wait $pid || fail "exit status $? after SIGTERM"
grep -q "wsqc: stopped" "$tmp/out1" || fail "no stop line"

# 2. A taken engine port moves by 100 and the new port is reported; SIGINT stops it too.
# The first engine holds 7037.
"$wsqc" --viewer-port 7039 --engine-port 7037 >"$tmp/holder" 2>&1 &
holder=$!
wait_for "$tmp/holder" "wsqc: engine port 7037" || fail "holder did not start"
"$wsqc" --viewer-port 7038 --engine-port 7037 >"$tmp/out2" 2>&1 &
pid=$!
wait_for "$tmp/out2" "wsqc: engine port 7137" || fail "did not move to 7137: $(cat "$tmp/out2")"
kill -INT $pid
wait $pid || fail "exit status $? after SIGINT"
kill $holder; wait $holder 2>/dev/null || true

# 3. A bad port is refused.
if "$wsqc" --engine-port 70000 >"$tmp/out3" 2>&1; then fail "bad port accepted"; fi
grep -q 'bad port' "$tmp/out3" || fail "no bad-port line"

# 4. Settings from the environment choose the ports.
OSTREL_ENGINE_PORT=7237 OSTREL_VIEWER_PORT=7238 "$wsqc" >"$tmp/out4" 2>&1 &
pid=$!
wait_for "$tmp/out4" "wsqc: engine port 7237, viewer port 7238" || fail "environment ignored: $(cat "$tmp/out4")"
kill -TERM $pid; wait $pid
echo "wsqc host: all checks passed"
