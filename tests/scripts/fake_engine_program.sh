#!/usr/bin/env bash
# The fake engine as a program: it binds the ports of its command line, prints each request it
# takes as a line, ignores what its intake refuses, and stops with status 0 on SIGTERM and SIGINT.
# Its argument is the engine host's path; the fake engine is built beside the tests folder.
set -euo pipefail
fake="$(dirname "$1")/../tests/ostrel-fake-engine"
tmp=$(mktemp -d)
pid=
trap 'rm -rf "$tmp"; [ -n "$pid" ] && kill "$pid" 2>/dev/null || true' EXIT

fail() { echo "FAIL: $*"; exit 1; }
# send PORT: standard input as one datagram (printf alone may write it in pieces).
send() { cat >"$tmp/datagram"; cat "$tmp/datagram" >/dev/udp/127.0.0.1/"$1"; }
[ -x "$fake" ] || fail "no fake engine at $fake"

wait_for() {  # wait_for FILE TEXT
  for _ in $(seq 1 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}

# 1. A ping reaches it and is printed; a datagram without the marker is not; SIGTERM ends it with 0.
"$fake" --viewer-port 7338 --engine-port 7337 >"$tmp/out1" 2>&1 &
pid=$!
wait_for "$tmp/out1" "fake engine: engine port 7337, viewer port 7338" || fail "no port line: $(cat "$tmp/out1")"
printf 'not a request' | send 7337
printf '\xAB\xCD\x00\x05\x01\x38\xFE\x01\x00' | send 7337
wait_for "$tmp/out1" "request type 56 version 1 bytes 9 from 127.0.0.1:" || fail "ping not printed: $(cat "$tmp/out1")"
kill -TERM $pid
status=0; wait $pid || status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
[ "$(grep -c '^request ' "$tmp/out1")" -eq 1 ] || fail "the refused datagram was printed: $(cat "$tmp/out1")"
grep -q "fake engine: stopped" "$tmp/out1" || fail "no stop line"

# 2. A play request prints its type and TLVs; SIGINT ends it with 0.
"$fake" --viewer-port 7348 --engine-port 7347 >"$tmp/out2" 2>&1 &
pid=$!
wait_for "$tmp/out2" "fake engine: engine port 7347" || fail "no port line: $(cat "$tmp/out2")"
# SendPLAY("123456789","pw",0,3,300) with port 40001, as the viewer writes it.
printf '\xAB\xCD\x00\x20\x01\x03\x01\x01\x03\x02\x0A\x31\x32\x33\x34\x35\x36\x37\x38\x39\x00\x03\x03\x70\x77\x00\xD1\x01\x00\x08\x02\x41\x9C\xFE\x01\x00' |
  send 7347
wait_for "$tmp/out2" "request type 3 version 1 bytes 36 from 127.0.0.1:[0-9]* tlvs 1,2,3,209,8$" ||
  fail "play not printed: $(cat "$tmp/out2")"
kill -INT $pid
status=0; wait $pid || status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status after SIGINT"

# 3. A bad port is refused.
if "$fake" --engine-port 0 >"$tmp/out3" 2>&1; then fail "bad port accepted"; fi
grep -q 'bad port' "$tmp/out3" || fail "no bad-port line"
echo "fake engine program: all checks passed"
