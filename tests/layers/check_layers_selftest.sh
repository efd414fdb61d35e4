#!/bin/bash
# The layer check must be able to fail: a small tree with one include running up (link -> app) and
# one reaching the engine from a viewer folder other than link is refused, line by line; the same
# tree without them passes.
set -u
check="$(dirname "$0")/check_layers.py"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/base" "$tree/WSQc" "$tree/Ostrel/link" "$tree/Ostrel/view" "$tree/Ostrel/app"
echo '#pragma once' >"$tree/base/log.h"
printf '#pragma once\n#include "base/log.h"\n' >"$tree/WSQc/engine.h"
printf '#include "engine.h"\n' >"$tree/Ostrel/link/gate.cpp"
printf '#pragma once\n#include "link/gate.h"\n' >"$tree/Ostrel/view/tile.h"
echo '#pragma once' >"$tree/Ostrel/link/gate.h"
printf '#include "view/tile.h"\n#include "link/gate.h"\n' >"$tree/Ostrel/app/main.cpp"
python3 "$check" --root "$tree" || { echo "a tree that keeps its layers was refused"; exit 1; }
printf '#include "app/main.cpp"\n' >>"$tree/Ostrel/link/gate.cpp"
printf '#include "engine.h"\n' >>"$tree/Ostrel/view/tile.h"
out=$(python3 "$check" --root "$tree")
[ $? -eq 1 ] || { echo "an include running up was not refused"; exit 1; }
grep -q 'Ostrel/link/gate.cpp:2: includes Ostrel/app/main.cpp' <<<"$out" || { echo "upward include not named: $out"; exit 1; }
grep -q "Ostrel/view/tile.h:3: includes the engine's WSQc/engine.h" <<<"$out" || { echo "engine include not named: $out"; exit 1; }
echo "layer check refuses what it must"
