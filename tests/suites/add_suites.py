#!/usr/bin/env python3
"""Writes the ctest entries of one GoogleTest binary: one entry per test suite, not per test.

A process per test spends most of a short test's time starting (a network namespace, the dynamic
loader, Qt); a suite in one process pays that once, and it runs its tests in a random order each
time (--gtest_shuffle), so a test that leans on another's leftovers fails instead of hiding. A
suite of more than --per-process tests is split into parts with GoogleTest's own sharding, so one
long suite does not hold a core while the others wait.

Usage: add_suites.py --binary BIN --runner RUN --out FILE --label L [--env K=V]... [--per-process N]
The output is a CMake script ctest includes (see ostrel_add_test_dir in tests/CMakeLists.txt).
"""
import argparse
import os
import subprocess
import sys


def cmake_quote(text):
    return "[==[" + text + "]==]"


def suites_of(listing):
    """[(suite, number of tests)] in the binary's order, from --gtest_list_tests output."""
    suites = []
    for line in listing.splitlines():
        if not line.strip() or line.startswith("Running main()"):
            continue
        if not line.startswith(" "):
            name = line.split("#", 1)[0].strip()
            if name.endswith("."):
                suites.append([name[:-1], 0])
        elif suites:
            suites[-1][1] += 1
    return [(name, count) for name, count in suites if count > 0]


def entries(suites, binary, runner, label, env, per_process):
    out = []
    for suite, count in suites:
        parts = max(1, -(-count // per_process))
        for part in range(parts):
            name = suite if parts == 1 else f"{suite}.part{part + 1}of{parts}"
            part_env = list(env)
            if parts > 1:
                part_env += [f"GTEST_TOTAL_SHARDS={parts}", f"GTEST_SHARD_INDEX={part}"]
            command = " ".join(cmake_quote(a) for a in
                               [runner, binary, f"--gtest_filter={suite}.*", "--gtest_shuffle"])
            out.append(f"add_test({cmake_quote(name)} {command})")
            props = f"LABELS {cmake_quote(label)}"
            if part_env:
                props += " ENVIRONMENT " + cmake_quote(";".join(part_env))
            out.append(f"set_tests_properties({cmake_quote(name)} PROPERTIES {props})")
    return out


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--binary", required=True)
    p.add_argument("--runner", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--label", required=True)
    p.add_argument("--env", action="append", default=[])
    p.add_argument("--per-process", type=int, default=8)
    a = p.parse_args(argv)
    lines = []
    try:
        listing = subprocess.run([a.runner, a.binary, "--gtest_list_tests"], capture_output=True,
                                 text=True, timeout=120, env=dict(os.environ, **dict(
                                     e.split("=", 1) for e in a.env)))
        if listing.returncode != 0:
            raise RuntimeError(f"exit {listing.returncode}: {listing.stderr.strip()[-400:]}")
        lines = entries(suites_of(listing.stdout), a.binary, a.runner, a.label, a.env, a.per_process)
    except (OSError, RuntimeError, subprocess.TimeoutExpired) as e:
        # A binary that cannot list its tests is one failing entry, not a silently empty suite.
        name = os.path.basename(a.binary) + "_CANNOT_LIST"
        lines = [f"add_test({cmake_quote(name)} {cmake_quote(sys.executable)} -c "
                 f"{cmake_quote('import sys; sys.exit(' + repr(str(e)) + ')')})"]
    tmp = a.out + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
