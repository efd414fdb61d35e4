# The viewer's main window for the screen scripts (sourced).
source "$(dirname "${BASH_SOURCE[0]}")/colours.sh"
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

# geometry WINDOW: where a window is on the screen and its size, "x y width height".
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2}
                           END {print x, y, w, h}'
}

# wm_running: a window manager has taken the screen (it names its check window on the root).
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }

# until_wm: waits (at most a minute) for the window manager just started to take the screen: a
# window mapped before that is not framed, and where it shows is where it was asked to be, not
# where the manager puts it a moment later.
until_wm() {
  local _
  for _ in $(seq 300); do wm_running && return 0; sleep 0.2; done
  return 1
}

# screen_pixel X Y: the screen's colour at X Y now, as RRGGBB.
screen_pixel() {
  import -window root -crop "1x1+$1+$2" +repage png:- 2>/dev/null | convert png:- -format "%[hex:p{0,0}]" info: |
    cut -c1-6
}

# window_ready WINDOW: waits (at most a minute) until the window stands where it stays and shows
# what the viewer drew there: managed by the window manager when one runs, at one place and size
# in two looks in a row, and the pane's dark ground (141920) drawn below the camera list's rows
# (the content is laid out at 1120 x 716, under the menu bar when the window has one). Clicks
# aimed from where the window was before that could land anywhere. Fails when that never came.
window_ready() {
  local last="" now="" x y w h px="" _
  for _ in $(seq 300); do
    if ! wm_running || xprop -id "$1" WM_STATE 2>/dev/null | grep -q "window state: Normal"; then
      now=""
      xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable" && now=$(geometry "$1")
      if [[ -n $now && $now == "$last" ]]; then
        read -r x y w h <<<"$now"
        px=$(screen_pixel $((x + 150)) $((y + h - 716 + 300)))
        [[ ${#px} -eq 6 ]] && near "$px" 141920 && return 0
      fi
      last=$now
    fi
    sleep 0.2
  done
  echo "the window at ${now:-(not shown)}, its pane showing ${px:-nothing yet}" >&2
  return 1
}
