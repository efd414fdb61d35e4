#!/usr/bin/env python3
"""Draws the shell's artwork (flat shapes, no fonts) as PNG files and writes them into
../image_data.cpp as byte arrays, so the viewer carries its pictures without a resource step.
Run it again after changing a picture: python3 make_artwork.py"""
import math
import os
import sys

sys.dont_write_bytecode = True  # leave no cache folder among the pictures
from artwork_png import clear, rgba, write_image_table  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# Colours the window tests look for.
TOP_BAR = (0x24, 0x32, 0x3F)
ACCENT = (0xF2, 0x9A, 0x1E)
LIGHT = (0xE8, 0xEC, 0xF0)


def top_bar(x, y):
    return rgba(TOP_BAR)


def bird(cx, cy, r, x, y):
    """A stylised bird: a disc with a wedge cut out for the beak side."""
    dx, dy = x - cx, y - cy
    d = math.hypot(dx, dy)
    if d <= r:
        ang = math.degrees(math.atan2(dy, dx))
        if -20 < ang < 20 and d > r * 0.35:
            return None
        return ACCENT
    return None


def logo(x, y):
    c = bird(20, 20, 16, x, y)
    if c:
        return rgba(c)
    # Three bars after the bird stand for the name.
    for i, (x0, h) in enumerate(((44, 22), (62, 16), (80, 22))):
        if x0 <= x < x0 + 12 and 20 - h // 2 <= y < 20 + h // 2:
            return rgba(LIGHT)
    return clear()


def speaker(pressed, muted):
    base = (0xC8, 0xD0, 0xD8) if not pressed else (0xFF, 0xFF, 0xFF)
    def pixel(x, y):
        # Speaker body and cone.
        if 8 <= x < 15 and 15 <= y < 25:
            return rgba(base)
        if 15 <= x < 23 and abs(y - 20) <= (x - 15) + 5:
            return rgba(base)
        if muted:
            # A cross beside the cone.
            u, v = x - 30, y - 20
            if abs(u) <= 6 and abs(v) <= 6 and (abs(u - v) <= 1 or abs(u + v) <= 1):
                return rgba(ACCENT)
        else:
            d = math.hypot(x - 20, y - 20)
            if x > 25 and (abs(d - 9) <= 1 or abs(d - 14) <= 1):
                return rgba(base)
        return clear()
    return pixel


def splash(x, y):
    c = bird(240, 130, 70, x, y)
    if c:
        return rgba(c)
    if 150 <= x < 330 and 230 <= y < 242:
        return rgba(LIGHT)
    return rgba(TOP_BAR)


PICTURES = [
    ("upView_background.png", 16, 52, top_bar),
    ("pelma_logo.png", 96, 40, logo),
    ("ostrel_muteButton.png", 40, 40, speaker(False, True)),
    ("ostrel_muteButton_down.png", 40, 40, speaker(True, True)),
    ("ostrel_unmuteButton.png", 40, 40, speaker(False, False)),
    ("ostrel_unmuteButton_down.png", 40, 40, speaker(True, False)),
    # Named .jpg where the window asks for that name; the loader reads the content, not the name.
    ("pelma_splashImage.jpg", 480, 300, splash),
]


def main():
    write_image_table(HERE, PICTURES, "image_data.cpp", "make_artwork.py: the shell's own artwork",
                      "app/images.h", "ostrel::app", "kImage", "kImageTable", "ImageRow")


if __name__ == "__main__":
    main()
