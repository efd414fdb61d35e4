#!/bin/bash
# The X screen runner. Runs started together each get a server of their own, alive at the same
# time, whether they share a network namespace (six here) or each has one of its own (two; the X
# servers' sockets in /tmp are shared across namespaces): each command finds the screen size it
# asked for (a run handed another's display, or one with no server behind it, fails). The command's
# status is the run's; the server ends with the command; a server that cannot start fails the run
# with status 3 and its reason, and the command never runs.
set -u
run="$(cd "$(dirname "$0")" && pwd)/run"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.out; do [[ -f $f ]] && { echo "--- $f"; cat "$f"; }; done; exit 1; }
command -v Xvfb >/dev/null || fail "Xvfb missing (scripts/install-deps)"
command -v xdotool >/dev/null || fail "xdotool missing (scripts/install-deps)"

# The command each run gets: it says it is up in folder `up`, waits until `count` runs are, then
# reads its screen's size and names its server (the runner's X server child).
cat >"$work/probe.sh" <<'PROBE'
up="$1"; count="$2"; me="$3"; width="$4"
touch "$up/$me"
for _ in $(seq 1200); do
  [[ $(ls "$up" | wc -l) -ge $count ]] && break
  sleep 0.1
done
echo "display=${DISPLAY#:}"
echo "geometry=$(timeout 60 xdotool getdisplaygeometry)"
echo "server=$(pgrep -P "$PPID" -x Xvfb)"
[[ $(timeout 60 xdotool getdisplaygeometry) == "$width 600" ]]
PROBE

# side_by_side NAME COUNT [PREFIX...]: COUNT runs started together, each command prefixed with
# PREFIX; each must see its own screen, and its server must be gone once it has ended.
side_by_side() {
  local name="$1" count="$2" i pids=()
  shift 2
  mkdir -p "$work/up-$name"
  for ((i = 0; i < count; i++)); do
    "$@" "$run" -s "-screen 0 $((800 + i))x600x24" bash "$work/probe.sh" "$work/up-$name" "$count" "$i" "$((800 + i))" \
      >"$work/$name$i.out" 2>&1 &
    pids+=($!)
  done
  for ((i = 0; i < count; i++)); do
    wait "${pids[$i]}" || fail "$name run $i ended with status $? (its screen was not its own)"
  done
  for ((i = 0; i < count; i++)); do
    local server
    server=$(sed -n 's/^server=//p' "$work/$name$i.out")
    [[ -n $server ]] || fail "$name run $i: no X server found"
    ! kill -0 "$server" 2>/dev/null || fail "$name run $i: the X server $server outlived its command"
  done
}

# 1. Six in one namespace, then two each in a namespace of its own.
side_by_side shared 6
side_by_side apart 2 unshare --net --
# 2. The command's status is the run's, and what it writes to either stream comes out on the run's output.
"$run" -s "-screen 0 640x480x24" sh -c 'echo said; echo complained >&2; exit 7' >"$work/status.out" 2>"$work/status.err"
status=$?
[[ $status -eq 7 ]] || fail "a command's status 7 came out as $status"
grep -q said "$work/status.out" && grep -q complained "$work/status.out" || fail "the command's output is not the run's"

# 3. A server that cannot start.
"$run" -s "-no-such-option" touch "$work/ran" >"$work/bad.out" 2>"$work/bad.err"
status=$?
[[ $status -eq 3 ]] || fail "a server that cannot start: status $status, not 3"
[[ ! -e "$work/ran" ]] || fail "the command ran without a server"
grep -q "did not start" "$work/bad.err" && grep -q "no-such-option" "$work/bad.err" || fail "no reason given: $(cat "$work/bad.err")"
# 4. A signal to the run goes on to the command, whose status is then the run's; the server still ends.
"$run" -s "-screen 0 640x480x24" sh -c 'trap "echo got TERM; exit 5" TERM; echo up; while :; do sleep 0.1; done' \
  >"$work/signal.out" 2>&1 &
runner=$!
for _ in $(seq 600); do grep -q up "$work/signal.out" && break; sleep 0.1; done
grep -q up "$work/signal.out" || fail "the command never ran"
server=$(pgrep -P "$runner" -x Xvfb)
kill -TERM "$runner"
wait "$runner"
status=$?
[[ $status -eq 5 ]] || fail "a TERM to the run: status $status, not the command's 5"
grep -q "got TERM" "$work/signal.out" || fail "the command never got the TERM"
[[ -n $server ]] && ! kill -0 "$server" 2>/dev/null || fail "the X server ($server) outlived its run"

# 5. The server does not reset when its last client goes (a client connecting during a reset is
# turned away): a property set on the root window by one client is still there for the next.
"$run" -s "-screen 0 640x480x24" sh -c 'xprop -root -f _OSTREL_MARK 8s -set _OSTREL_MARK kept && sleep 0.3 &&
  xprop -root _OSTREL_MARK' >"$work/reset.out" 2>&1
grep -q '"kept"' "$work/reset.out" || fail "the server reset when its last client went: $(cat "$work/reset.out")"

# 6. The run signals no process but its own. In a pid namespace of its own, once the server has
# ended and been reaped, the next process is given the server's pid; it must outlive the run. A
# runner that signals its server after the server was reaped (a shell, which reaps by itself) kills it.
cat >"$work/reuse.sh" <<'REUSE'
run="$1"
"$run" -s "-screen 0 640x480x24" sleep 1 &
runner=$!
server=""
for _ in $(seq 6000); do server=$(pgrep -P "$runner" -x Xvfb) && break; sleep 0.01; done
[[ -n $server ]] || { echo "no X server"; exit 1; }
while [[ -e /proc/$server ]]; do :; done
echo $((server - 1)) >/proc/sys/kernel/ns_last_pid
sleep 30 &
other=$!
[[ $other == "$server" ]] || { echo "the next process got pid $other, not the server's $server"; exit 1; }
wait "$runner"
sleep 0.5
kill -0 "$other" 2>/dev/null || { echo "the process given the server's pid was killed"; exit 1; }
kill "$other"
REUSE
unshare --pid --fork --mount-proc bash "$work/reuse.sh" "$run" >"$work/reuse.out" 2>&1 ||
  fail "pid reuse: $(cat "$work/reuse.out")"
echo "xvfb/run: all cases passed"
