#!/usr/bin/env python3
"""Independent judge of dotted IPv4 texts for the settings address fields.

Reads one text per line (UTF-8, the line feed removed) and prints, per line, "1" when
ipaddress.IPv4Address takes the text as an address and "0" when it does not. Leading zeros are
refused by the library itself from Python 3.9.5 on; older versions are refused here too, so the
verdict never depends on the interpreter.
"""
import ipaddress
import sys


def accepts(text: str) -> bool:
    try:
        ipaddress.IPv4Address(text)
    except ValueError:
        return False
    # Old interpreters read "010" as 10: refuse any part with a leading zero explicitly.
    return all(p == "0" or not p.startswith("0") for p in text.split("."))


def main() -> int:
    data = sys.stdin.buffer.read().decode("utf-8")
    lines = data.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    sys.stdout.write("".join("1\n" if accepts(line) else "0\n" for line in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
