#!/usr/bin/env python3
"""Draws the program icon, a small camera, and writes it as Tarnwick.ico: one 16-colour image
(4 bits per pixel, the standard 16-colour palette) with a 1-bit transparency mask at 32 x 32 and
one at 16 x 16. Run it again after changing the picture: python3 res/make_icon.py

With --png SIZE PATH it draws the same picture at SIZE x SIZE and writes it as a PNG file (for
the desktop's icon theme); the build does that."""

import os
import struct
import sys
import zlib

PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, RED, GRAY, SILVER, YELLOW, BLUE, NAVY, AQUA, WHITE = 0, 9, 8, 7, 11, 12, 4, 14, 15
CLEAR = None


def draw(size):
    """The picture at size x size: rows of palette indices, CLEAR where transparent."""
    s = size / 32.0
    pixels = [[CLEAR] * size for _ in range(size)]

    def box(x0, y0, x1, y1, colour, outline=BLACK):
        for y in range(round(y0 * s), round(y1 * s)):
            for x in range(round(x0 * s), round(x1 * s)):
                edge = y in (round(y0 * s), round(y1 * s) - 1) or x in (round(x0 * s), round(x1 * s) - 1)
                pixels[y][x] = outline if edge else colour

    def disc(cx, cy, r, colour):
        for y in range(size):
            for x in range(size):
                if ((x + 0.5) / s - cx) ** 2 + ((y + 0.5) / s - cy) ** 2 <= r * r:
                    pixels[y][x] = colour

    box(9, 5, 20, 10, GRAY)
    box(2, 9, 30, 28, SILVER)
    box(23, 12, 28, 15, YELLOW)
    disc(4.5 + 1, 12.5, 1.2, RED)
    disc(16, 18.5, 7.5, BLACK)
    disc(16, 18.5, 6.2, NAVY)
    disc(16, 18.5, 4.2, BLUE)
    disc(13.8, 16.3, 1.6, AQUA)
    disc(13.2, 15.7, 0.6, WHITE)
    return pixels


def row_bytes(width, bits):
    return (width * bits + 31) // 32 * 4


def image(size):
    pixels = draw(size)
    colour_rows = []
    mask_rows = []
    for row in reversed(pixels):  # bottom-up
        packed = bytearray(row_bytes(size, 4))
        mask = bytearray(row_bytes(size, 1))
        for x, index in enumerate(row):
            if index is CLEAR:
                mask[x // 8] |= 0x80 >> (x % 8)
                index = 0
            packed[x // 2] |= index << (4 if x % 2 == 0 else 0)
        colour_rows.append(bytes(packed))
        mask_rows.append(bytes(mask))
    bits = b"".join(colour_rows) + b"".join(mask_rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(bits), 0, 0, 0, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + bits


def png(size):
    """The picture at size x size as a PNG file: 8-bit RGBA, transparent where the icon is."""
    rows = b""
    for row in draw(size):
        line = bytearray([0])  # no filter
        for index in row:
            line += bytes((0, 0, 0, 0)) if index is CLEAR else bytes(PALETTE[index]) + b"\xff"
        rows += bytes(line)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--png":
        with open(sys.argv[3], "wb") as f:
            f.write(png(int(sys.argv[2])))
        return
    images = [image(32), image(16)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 16), images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Tarnwick.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
