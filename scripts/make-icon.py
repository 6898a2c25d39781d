#!/usr/bin/env python3
"""Draws the program's icon, a violet rounded tile with a paw, and writes it in the forms that the program and
its package install: packaging/icon.ico (one 32 x 32 image in 32-bit colour, loaded as the window icon) and
packaging/stovrin-<size>.png (the desktop's application menu, from the hicolor theme).

The design is drawn on a 32-unit grid; larger images sample it at several points per pixel so that their edges
are smooth, while the 32 x 32 icon keeps its crisp one-sample pixels.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

GRID = 32
ACCENT = (0xA7, 0x8B, 0xFA)
DARK = (0x16, 0x16, 0x1E)
PNG_SIZES = (48, 128)


def inside_round_rect(x, y, r=7):
    cx = min(max(x, r), GRID - 1 - r)
    cy = min(max(y, r), GRID - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_paw(x, y):
    pads = [(16, 20.5, 6.0), (8.5, 12.5, 2.6), (13, 8.5, 2.6), (19, 8.5, 2.6), (23.5, 12.5, 2.6)]
    return any(math.hypot(x - px, y - py) <= pr for px, py, pr in pads)


def sample(u, v):
    """The design's colour (r, g, b, a) at the point (u, v) of the grid; the tile's edge is measured from pixel
    corners, the paw from pixel centres."""
    if not inside_round_rect(u - 0.5, v - 0.5):
        return (0, 0, 0, 0)
    r, g, b = DARK if inside_paw(u, v) else ACCENT
    return (r, g, b, 255)


def render(size):
    """Rows of (r, g, b, a) pixels, top row first, with straight (not premultiplied) alpha."""
    if size == GRID:
        return [[sample(x + 0.5, y + 0.5) for x in range(size)] for y in range(size)]
    steps = 4
    scale = GRID / size
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0, 0, 0, 0]
            for j in range(steps):
                for i in range(steps):
                    r, g, b, a = sample((x + (i + 0.5) / steps) * scale, (y + (j + 0.5) / steps) * scale)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3]
            if alpha == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(c / alpha) for c in acc[:3]) + (round(alpha / (steps * steps)),))
        rows.append(row)
    return rows


def ico_bytes():
    rows = render(GRID)
    # Bitmaps are stored bottom-up, in BGRA order.
    xor = b"".join(b"".join(struct.pack("4B", b, g, r, a) for r, g, b, a in row) for row in reversed(rows))
    and_mask = bytes(GRID * 4)  # alpha carries the transparency; one 32-bit row per line
    header = struct.pack("<IiiHHIIiiII", 40, GRID, GRID * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + xor + and_mask
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", GRID, GRID, 0, 0, 1, 32, len(image), 6 + 16)
    data = icondir + entry + image
    assert len(data) == 4286, len(data)
    return data


def png_chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))


def png_bytes(size):
    raw = b"".join(b"\x00" + b"".join(struct.pack("4B", *px) for px in row) for row in render(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(raw, 9)) +
            png_chunk(b"IEND", b""))


def main(folder):
    folder = Path(folder)
    (folder / "icon.ico").write_bytes(ico_bytes())
    for size in PNG_SIZES:
        (folder / f"stovrin-{size}.png").write_bytes(png_bytes(size))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "packaging")
