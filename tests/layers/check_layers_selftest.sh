#!/bin/bash
# The layer check must be able to fail: a small tree with one include running up (link -> app), one
# reaching the engine from a viewer folder other than link, one from the engine's bottom to its main
# loop, one from an engine stage to a stage above it, and a circle of two base/ files is refused,
# line by line; the same tree without them passes.
set -u
check="$(dirname "$0")/check_layers.py"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/base" "$tree/WSQc/core" "$tree/WSQc/traversal" "$tree/WSQc/camera" "$tree/WSQc/streams" \
  "$tree/WSQc/loop" "$tree/Ostrel/link" \
  "$tree/Ostrel/view" "$tree/Ostrel/app"
echo '#pragma once' >"$tree/base/log.h"
printf '#include "base/log.h"\n' >"$tree/base/log.cpp"
printf '#pragma once\n' >"$tree/base/config.h"
printf '#include "base/config.h"\n#include "base/log.h"\n' >"$tree/base/config.cpp"
printf '#pragma once\n#include "base/log.h"\n' >"$tree/WSQc/core/slots.h"
printf '#pragma once\n#include "core/slots.h"\n' >"$tree/WSQc/traversal/probe.h"
printf '#pragma once\n#include "core/slots.h"\n#include "traversal/probe.h"\n' >"$tree/WSQc/camera/steps.h"
printf '#pragma once\n#include "camera/steps.h"\n#include "traversal/probe.h"\n' >"$tree/WSQc/streams/media.h"
printf '#pragma once\n#include "camera/steps.h"\n#include "core/slots.h"\n' >"$tree/WSQc/loop/engine.h"
printf '#include "core/slots.h"\n' >"$tree/WSQc/core/slots.cpp"
printf '#include "loop/engine.h"\n' >"$tree/Ostrel/link/gate.cpp"
printf '#pragma once\n#include "link/gate.h"\n' >"$tree/Ostrel/view/tile.h"
echo '#pragma once' >"$tree/Ostrel/link/gate.h"
printf '#include "view/tile.h"\n#include "link/gate.h"\n' >"$tree/Ostrel/app/main.cpp"
python3 "$check" --root "$tree" || { echo "a tree that keeps its layers was refused"; exit 1; }
printf '#include "app/main.cpp"\n' >>"$tree/Ostrel/link/gate.cpp"
printf '#include "camera/steps.h"\n' >>"$tree/Ostrel/view/tile.h"
printf '#include "loop/engine.h"\n' >>"$tree/WSQc/core/slots.cpp"
printf '#include "streams/media.h"\n' >>"$tree/WSQc/traversal/probe.h"
printf '#include "base/config.h"\n' >>"$tree/base/log.cpp"
out=$(python3 "$check" --root "$tree")
[ $? -eq 1 ] || { echo "an include running up was not refused"; exit 1; }
grep -q 'Ostrel/link/gate.cpp:2: includes Ostrel/app/main.cpp' <<<"$out" || { echo "upward include not named: $out"; exit 1; }
grep -q "Ostrel/view/tile.h:3: includes the engine's WSQc/camera/steps.h" <<<"$out" || { echo "engine include not named: $out"; exit 1; }
grep -q 'WSQc/core/slots.cpp:2: includes WSQc/loop/engine.h, and WSQc/loop is above WSQc/core' <<<"$out" ||
  { echo "engine include running up not named: $out"; exit 1; }
grep -q 'WSQc/traversal/probe.h:3: includes WSQc/streams/media.h, and WSQc/streams is above WSQc/traversal' <<<"$out" ||
  { echo "engine stage include running up not named: $out"; exit 1; }
grep -q 'base/config, base/log: these files include one another in a circle' <<<"$out" ||
  { echo "base/ circle not named: $out"; exit 1; }
echo "layer check refuses what it must"
