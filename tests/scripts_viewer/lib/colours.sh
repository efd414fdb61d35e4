# Colour checks shared by the viewer's screen scripts (sourced).
# near RRGGBB RRGGBB: each channel within 6 levels. The bars and lists are gradients made for the
# size they are shown at, so a sampled pixel is compared within a few levels, never exactly.
near() {
  local i x y
  for i in 0 2 4; do
    x=$((16#${1:i:2})); y=$((16#${2:i:2}))
    (( x - y <= 6 && y - x <= 6 )) || return 1
  done
}
