# The viewer's main window for the screen scripts (sourced).
# main_window: prints the id of the viewer's visible main window once there is one (at most a
# minute); fails when none came. Polled rather than xdotool's --sync: the splash going away while
# xdotool walks the window tree fails a search.
main_window() {
  local w _
  for _ in $(seq 120); do
    w=$(xdotool search --onlyvisible --name "^Ostrel$" 2>/dev/null | head -1 || true)
    [[ -n $w ]] && { echo "$w"; return 0; }
    sleep 0.5
  done
  return 1
}
