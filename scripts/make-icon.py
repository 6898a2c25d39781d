#!/usr/bin/env python3
"""Writes packaging/icon.ico: one 32 x 32 image in 32-bit colour (a violet rounded tile with a paw)."""
import math
import struct
import sys

SIZE = 32
ACCENT = (0xA7, 0x8B, 0xFA)
DARK = (0x16, 0x16, 0x1E)


def inside_round_rect(x, y, r=7):
    cx = min(max(x, r), SIZE - 1 - r)
    cy = min(max(y, r), SIZE - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_paw(x, y):
    pads = [(16, 20.5, 6.0), (8.5, 12.5, 2.6), (13, 8.5, 2.6), (19, 8.5, 2.6), (23.5, 12.5, 2.6)]
    return any(math.hypot(x - px, y - py) <= pr for px, py, pr in pads)


def pixel(x, y):
    if not inside_round_rect(x, y):
        return (0, 0, 0, 0)
    r, g, b = DARK if inside_paw(x + 0.5, y + 0.5) else ACCENT
    return (b, g, r, 255)


def main(path):
    rows = []
    for y in range(SIZE - 1, -1, -1):  # bottom-up, as bitmaps are stored
        rows.append(b"".join(struct.pack("4B", *pixel(x, y)) for x in range(SIZE)))
    xor = b"".join(rows)
    and_mask = bytes(SIZE * 4)  # alpha carries the transparency; one 32-bit row per line
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + xor + and_mask
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    data = icondir + entry + image
    assert len(data) == 4286, len(data)
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "packaging/icon.ico")
