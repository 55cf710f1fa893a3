#!/usr/bin/python3
"""Draws the program icon and writes it as a Windows .ico file.

  make_icon.py OUTPUT.ico

The icon is a database drum (three stacked discs) in the window's blue with a
green arrow into it: the backup. It is drawn here by code, supersampled for
smooth edges, at 16, 24, 32, 48 and 256 pixels, so nothing binary is kept in
the repository and every size stays sharp. Only the standard library is used.
"""

import struct
import sys

SIZES = (16, 24, 32, 48, 256)
SUPERSAMPLE = 4

DRUM = (0x1E, 0x5A, 0xA8)      # body
DRUM_TOP = (0x6C, 0xA6, 0xE8)  # lid, lighter
RIM = (0x10, 0x33, 0x66)       # outlines between discs
ARROW = (0x2E, 0x9E, 0x3E)


def in_ellipse(x, y, cx, cy, rx, ry):
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def colour_at(x, y):
    """The colour at a point of the unit square (y down), or None for clear."""
    cx, rx, ry = 0.42, 0.34, 0.09
    top, bottom = 0.22, 0.86
    # The arrow sits at the right, pointing down into the drum.
    if 0.74 <= x <= 0.86 and 0.06 <= y <= 0.42:
        return ARROW
    if 0.42 <= y <= 0.62 and abs(x - 0.80) <= (0.62 - y) * 0.9:
        return ARROW
    if in_ellipse(x, y, cx, top, rx, ry):
        inner = in_ellipse(x, y, cx, top, rx - 0.03, ry - 0.03)
        return DRUM_TOP if inner else RIM
    if abs(x - cx) <= rx and top <= y <= bottom:
        for ring in (0.43, 0.64):
            if in_ellipse(x, y, cx, ring, rx, ry) and not in_ellipse(x, y, cx, ring - 0.025, rx, ry):
                return RIM
        return DRUM
    if in_ellipse(x, y, cx, bottom, rx, ry):
        return DRUM
    return None


def render(size):
    """Rows of (b, g, r, a) from top to bottom."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            totals = [0, 0, 0]
            covered = 0
            for sy in range(n):
                for sx in range(n):
                    colour = colour_at((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if colour:
                        covered += 1
                        for i in range(3):
                            totals[i] += colour[i]
            if covered:
                r, g, b = (t // covered for t in totals)
                row.append((b, g, r, covered * 255 // (n * n)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def bitmap_image(size, rows):
    """A 32-bit icon image: header, colours bottom-up, then the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(channel for pixel in row for channel in pixel) for row in reversed(rows))
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def png_image(size, rows):
    """The 256-pixel image as PNG, as Windows Vista and later read it."""
    import zlib

    raw = b"".join(b"\0" + bytes(c for b, g, r, a in row for c in (r, g, b, a)) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png_image(size, rows) if size >= 256 else bitmap_image(size, rows)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as out:
        out.write(directory + entries + b"".join(data for _, data in images))


if __name__ == "__main__":
    main()
