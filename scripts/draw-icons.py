#!/usr/bin/env python3
"""Draws the dialog program's two 16-colour icons (gui/ostrelw32.ico, 32 x 32,
and gui/ostrelw16.ico, 16 x 16): a report sheet with a bar chart of traffic.
Run it again after changing the picture; the .ico files are kept in the tree."""
import os
import struct

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_BLUE, GREY, LIGHT_GREY, GREEN, RED, BLUE, YELLOW, WHITE = 0, 4, 8, 7, 2, 9, 12, 11, 15


def draw(size):
    """Returns rows of palette indexes (None is transparent), top row first."""
    s = size / 32.0
    px = [[None] * size for _ in range(size)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(int(y0 * s), max(int(y1 * s), int(y0 * s) + 1)):
            for x in range(int(x0 * s), max(int(x1 * s), int(x0 * s) + 1)):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = colour

    # The sheet: a one-pixel outline at every size.
    x0, y0, x1, y1 = int(4 * s), int(2 * s), int(28 * s), int(30 * s)
    for y in range(y0, y1):
        for x in range(x0, x1):
            edge = x in (x0, x1 - 1) or y in (y0, y1 - 1)
            px[y][x] = BLACK if edge else WHITE
    for y in range(y0 + 1, y0 + 1 + max(int(4 * s), 2)):  # title band
        for x in range(x0 + 1, x1 - 1):
            px[y][x] = DARK_BLUE
    rect(7, 9, 25, 10, LIGHT_GREY)    # two text lines
    rect(7, 12, 21, 13, LIGHT_GREY)
    rect(7, 27, 25, 28, GREY)         # axis
    rect(8, 20, 11, 27, GREEN)        # bars
    rect(12, 16, 15, 27, BLUE)
    rect(16, 22, 19, 27, YELLOW)
    rect(20, 14, 23, 27, RED)
    return px


def ico(size):
    px = draw(size)
    row_bytes = ((size * 4 + 31) // 32) * 4
    mask_bytes = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(px):  # bitmaps are stored bottom-up
        line = bytearray(row_bytes)
        bits = bytearray(mask_bytes)
        for x, c in enumerate(row):
            index = 0 if c is None else c
            line[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if c is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui")
for size, name in ((32, "ostrelw32.ico"), (16, "ostrelw16.ico")):
    with open(os.path.join(here, name), "wb") as f:
        f.write(ico(size))
