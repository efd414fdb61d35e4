#!/usr/bin/env python3
"""Fails when a folder includes a folder above it, or when files of base/ include one another in a circle.

The layers, from the bottom: what engine and viewer share (base/), the engine's folders (WSQc/...),
then the viewer's folders in the order below. A file may include its own folder and any folder
below it; folders of one row (a tuple) stand side by side and may include one another. Of the
viewer, only link/ may include the engine. In the folders of UNIT_ACYCLIC no two units (a unit is
x.h with x.cpp) may reach each other through their includes. Usage: check_layers.py [--root DIR]
[--graph]
"""
import os
import re
import sys
from collections import Counter

# Lowest first. A folder not listed here is reported, so a new folder gets its place on purpose.
LAYERS = [
    "base",
    # The engine, in the order its stages use one another: sockets, sending, the camera datagram
    # and the robust buffer (core); the viewer's protocol, in which the stages answer the viewer
    # (local); this host as the outside sees it and which rendezvous servers answer (traversal);
    # the camera lookup, which asks those servers (lookup); the camera channel, which a lookup
    # opens and which carries the public address (camera); the media channel and what rides on it
    # (streams); the viewer's requests turned into jobs on all of these (jobs); the tunnel, the
    # other route for all of them; the main loop and the periodic scan, which visit every stage.
    # Where a lower stage must reach a higher one it declares a hook or table entry and the loop
    # fills it, so each stage stands on those below it alone.
    "WSQc/core",
    "WSQc/local",
    "WSQc/traversal",
    "WSQc/lookup",
    "WSQc/camera",
    "WSQc/streams",
    "WSQc/jobs",
    "WSQc/tunnel",
    "WSQc/loop",
    "Ostrel/link",
    "Ostrel/pictures",
    "Ostrel/ui",
    "Ostrel/settings/core",
    "Ostrel/media",
    "Ostrel/tree",
    "Ostrel/view",
    "Ostrel/browse",
    "Ostrel/settings/panel",
    "Ostrel/settings/pages",
    "Ostrel/settings/window",
    "Ostrel/app",
]
# Viewer folders that may include the engine directly.
ENGINE_GATES = {"Ostrel/link"}
ENGINE = "WSQc"
# Folders whose units must not include one another in a circle.
UNIT_ACYCLIC = {"base"}
# Where a quoted include is looked up after the including file's own folder.
INCLUDE_ROOTS = ["Ostrel", "WSQc", "."]
SOURCE_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folders():
    """Every listed folder with its rank (folders of one row share it)."""
    rank = {}
    for i, row in enumerate(LAYERS):
        for folder in row if isinstance(row, tuple) else (row,):
            rank[folder] = i
    return rank


RANK = folders()


def layer_of(path):
    """The folder a repository-relative path belongs to: the longest listed folder holding it."""
    best = None
    for layer in RANK:
        if path == layer or path.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def source_files(root):
    found = set()
    for top in ("base", "WSQc", "Ostrel"):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith(SOURCE_SUFFIXES):
                    found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def resolve(files, includer, spelled):
    for base in [os.path.dirname(includer)] + INCLUDE_ROOTS:
        candidate = os.path.normpath(os.path.join(base, spelled))
        if candidate in files:
            return candidate
    return None


def unit_circles(files, unit_edges):
    """Circles among the units of each UNIT_ACYCLIC folder, each as a sorted list of units."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(unit):
        index[unit] = low[unit] = len(index)
        stack.append(unit)
        on_stack.add(unit)
        for other in sorted(unit_edges.get(unit, ())):
            if other not in index:
                visit(other)
                low[unit] = min(low[unit], low[other])
            elif other in on_stack:
                low[unit] = min(low[unit], index[other])
        if low[unit] == index[unit]:
            circle = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                circle.append(member)
                if member == unit:
                    break
            if len(circle) > 1:
                found.append(sorted(circle))

    for unit in sorted(unit_edges):
        if unit not in index:
            visit(unit)
    return found


def main(argv):
    root = "."
    show_graph = False
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "--root" and args:
            root = args.pop(0)
        elif arg == "--graph":
            show_graph = True
        else:
            print(__doc__.strip(), file=sys.stderr)
            return 2
    rank = RANK
    files = source_files(root)
    faults = []
    edges = Counter()
    unit_edges = {}
    for path in sorted(files):
        own = layer_of(path)
        if own is None:
            faults.append(f"{path}: its folder has no place in the layers (add it to {__file__})")
            continue
        with open(os.path.join(root, path), errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(files, path, match.group(1))
                if target is None:
                    continue
                other = layer_of(target)
                if other == own and own in UNIT_ACYCLIC:
                    unit, target_unit = os.path.splitext(path)[0], os.path.splitext(target)[0]
                    if unit != target_unit:
                        unit_edges.setdefault(unit, set()).add(target_unit)
                if other is None or other == own:
                    continue
                edges[(own, other)] += 1
                if rank[other] > rank[own]:
                    faults.append(f"{path}:{number}: includes {target}, and {other} is above {own}")
                elif other.startswith(ENGINE + "/") and own.startswith("Ostrel/") and own not in ENGINE_GATES:
                    faults.append(f"{path}:{number}: includes the engine's {target}; the viewer reaches "
                                  f"the engine only through {', '.join(sorted(ENGINE_GATES))} and base/")
    for circle in unit_circles(files, unit_edges):
        faults.append(f"{', '.join(circle)}: these files include one another in a circle")
    if show_graph:
        for (a, b), n in sorted(edges.items(), key=lambda e: (rank[e[0][0]], rank[e[0][1]])):
            print(f"{a:24} -> {b:24} {n}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) run against the layers", file=sys.stderr)
        return 1
    print("0 includes run against the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
