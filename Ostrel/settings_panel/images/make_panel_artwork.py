#!/usr/bin/env python3
"""Draws the settings panel's pictures (three backgrounds, the tab images and the row arrows) as
small PNG files and writes them into ../PanelImageData.cpp as byte arrays. Flat shapes only.
Run it again after changing a picture: python3 make_panel_artwork.py"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The PNG and table writers are the shell's; leave no cache folder among either's pictures.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "images"))
from artwork_png import clear, rgba, write_image_table  # noqa: E402

# The backgrounds stay dark and away from mid grey, pure green and pure blue: the panel's texts are
# white, green (page items), grey (not-supported rows) and blue (the edited time field).
BACKGROUNDS = {
    "settingView_background.png": ((0x2E, 0x3D, 0x4B), (0x1A, 0x24, 0x2E)),   # slate: most tabs
    "settingView_background2.png": ((0x2A, 0x36, 0x55), (0x17, 0x1E, 0x33)),  # indigo: stream, video
    "settingView_background3.png": ((0x25, 0x40, 0x3C), (0x14, 0x26, 0x24)),  # teal: camera setting
}
TAB = ((0x3A, 0x4C, 0x5C), (0x5A, 0x6E, 0x80))
TAB_SELECTED = ((0xC8, 0x7A, 0x12), (0xF2, 0x9A, 0x1E))
ARROW = (0xE8, 0xEC, 0xF0)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def gradient(top, bottom, height):
    def pixel(x, y):
        return rgba(mix(top, bottom, y / (height - 1)))
    return pixel


def tab(colours, width, height, radius=5):
    fill, edge = colours
    def pixel(x, y):
        # Rounded upper corners; the corner outside the arc is clear.
        for cx in (radius, width - 1 - radius):
            if y < radius and ((x < radius and cx == radius) or (x > width - 1 - radius and cx != radius)):
                d2 = (x - cx) ** 2 + (y - radius) ** 2
                if d2 > radius * radius:
                    return clear()
                if d2 > (radius - 1) ** 2:
                    return rgba(edge)
        if x == 0 or x == width - 1 or y == 0:
            return rgba(edge)
        return rgba(fill)
    return pixel


def arrow(down, size=20):
    def pixel(x, y):
        u, v = (y, x) if down else (x, y)
        # A triangle pointing along u: its base at u 6, its tip at u 14, half-height shrinking to 0.
        if 6 <= u <= 14 and abs(v - 9.5) <= (14 - u) * 0.6:
            return rgba(ARROW)
        return clear()
    return pixel


PICTURES = [(name, 16, 64, gradient(top, bottom, 64)) for name, (top, bottom) in BACKGROUNDS.items()] + [
    ("ostrel_functionTab.png", 89, 34, tab(TAB, 89, 34)),
    ("ostrel_functionTab_selected.png", 89, 34, tab(TAB_SELECTED, 89, 34)),
    ("ostrel_arrow.png", 20, 20, arrow(False)),
    ("ostrel_arrow_down.png", 20, 20, arrow(True)),
]


def main():
    write_image_table(HERE, PICTURES, "PanelImageData.cpp",
                      "make_panel_artwork.py: the settings panel's own pictures", "settings_panel/PanelImages.h",
                      "ostrel::panel", "kPanelImage", "kPanelImageTable", "app::ImageRow")


if __name__ == "__main__":
    main()
