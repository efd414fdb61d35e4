#!/bin/bash
# The namespace runner's folders. Without --home a command gets a fresh HOME and XDG folders that
# go with the run, whatever it wrote there. With --home DIR (made when missing, named relatively
# here) DIR is the HOME, the XDG folders sit in their usual places in it whatever the caller's
# were, the runtime folder is still the run's own, and what the command wrote in DIR is there after
# the run and for the next one; a --home that is missing its folder or names a file is refused
# before the command runs. Each run is a runner of its own, outside the namespace this one runs in.
set -u
run="$(cd "$(dirname "$0")" && pwd)/run"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The command every run gets: it writes where its folders are, a file in its data folder and one
# in its runtime folder, and ends with the status it is given.
cat >"$work/probe.sh" <<'EOF'
out="$1"; status="$2"
{ echo "home=$HOME"; echo "config=$XDG_CONFIG_HOME"; echo "data=$XDG_DATA_HOME"
  echo "cache=$XDG_CACHE_HOME"; echo "runtime=$XDG_RUNTIME_DIR"; echo "tmp=$OSTREL_TEST_TMP"
  echo "runtime_mode=$(stat -c %a "$XDG_RUNTIME_DIR")"
  [[ -f "$XDG_DATA_HOME/Ostrel/cameraList.data" ]] && echo "found=$(cat "$XDG_DATA_HOME/Ostrel/cameraList.data")"
  ip -o -4 addr show dev t0 2>/dev/null | grep -q ' 10.99.0.1/24 ' && echo "veth=1"
} >"$out"
mkdir -p "$XDG_DATA_HOME/Ostrel" && echo "$status" >"$XDG_DATA_HOME/Ostrel/cameraList.data"
touch "$XDG_RUNTIME_DIR/ostrel.lock"
exit "$status"
EOF
field() { sed -n "s/^$2=//p" "$1"; }
runner() { env -u OSTREL_NETNS_INSIDE "$run" "$@"; }

# 1. Without --home everything the command wrote goes with the run.
runner -- bash "$work/probe.sh" "$work/plain.out" 0 || fail "a run without --home failed"
tmp=$(field "$work/plain.out" tmp)
[[ -n $tmp && $tmp == /tmp/ostrel-test.* ]] || fail "no run folder: $(cat "$work/plain.out")"
for key in home config data cache runtime; do
  [[ $(field "$work/plain.out" $key) == "$tmp"/* ]] || fail "$key is not in the run's folder: $(cat "$work/plain.out")"
done
[[ $(field "$work/plain.out" runtime_mode) == 700 ]] || fail "the runtime folder is not the user's alone"
[[ ! -e $tmp ]] || fail "the run's folder $tmp outlived the run"

# 2. --home names a folder that does not exist yet, relative to where the runner starts; the
#    caller's own XDG folders must not show through.
mkdir "$work/start"
(cd "$work/start" && XDG_CONFIG_HOME=/nonexistent/config XDG_DATA_HOME=/nonexistent/data \
   runner --home kept/home --veth t0=10.99.0.1/24 -- bash "$work/probe.sh" "$work/kept1.out" 0) ||
  fail "a run with --home failed: $(cat "$work/kept1.out" 2>/dev/null)"
home="$work/start/kept/home"
[[ -d $home ]] || fail "--home did not make its folder"
[[ $(stat -c %a "$home") == 700 ]] || fail "the folder --home made is not the user's alone"
want="home=$home
config=$home/.config
data=$home/.local/share
cache=$home/.cache"
[[ $(head -n 4 "$work/kept1.out") == "$want" ]] || fail "the folders with --home: $(cat "$work/kept1.out")"
[[ $(field "$work/kept1.out" veth) == 1 ]] || fail "--home with --veth made no veth pair"
tmp=$(field "$work/kept1.out" tmp)
[[ $(field "$work/kept1.out" runtime) == "$tmp"/* ]] || fail "the runtime folder is not the run's own"
[[ ! -e $tmp ]] || fail "the run's folder $tmp outlived a run with --home"
[[ -f $home/.local/share/Ostrel/cameraList.data ]] || fail "what the command wrote in its HOME is gone"
[[ -z $(find "$home" -name ostrel.lock) ]] || fail "the runtime folder's file landed in the kept HOME"

# 3. The next run with the same folder (named absolutely, options the other way round) finds it,
#    and the command's status is the runner's.
runner --veth t0=10.99.0.1/24 --home "$home" -- bash "$work/probe.sh" "$work/kept2.out" 3
status=$?
[[ $status -eq 3 ]] || fail "the runner ended with $status for a command that ended with 3"
[[ $(field "$work/kept2.out" found) == 0 ]] || fail "the next run did not find the first one's file: $(cat "$work/kept2.out")"
[[ $(cat "$home/.local/share/Ostrel/cameraList.data") == 3 ]] || fail "the second run's file is not kept"

# 4. A --home the runner cannot use stops it before the command runs, with a reason.
touch "$work/a-file"
while IFS='|' read -r what args reason; do
  rm -f "$work/ran"
  # shellcheck disable=SC2086  # the cases' arguments are split on purpose
  err=$(runner $args -- touch "$work/ran" 2>&1 >/dev/null)
  status=$?
  [[ $status -eq 2 ]] || fail "$what: the runner ended with $status"
  [[ ! -e $work/ran ]] || fail "$what: the command ran"
  [[ $err == *"$reason"* ]] || fail "$what: the reason is '$err'"
done <<EOF
--home with no folder|--home|--home needs a folder
--home naming a file|--home $work/a-file|is not a folder
--home under a file|--home $work/a-file/home|cannot make the folder
EOF
echo "PASS"
