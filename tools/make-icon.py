#!/usr/bin/env python3
"""Draws veclan's 32 x 32 icon in 16 colours (a 4-bit indexed PNG) from the same shapes as the
scalable icon: a ROM chip on a blue tile with a green link arrow. Run from the project root:
    python3 tools/make-icon.py data/icons/veclan-32.png
"""
import struct
import sys
import zlib

# The 16-colour palette of the classic desktop icons.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, NAVY, GREY, LIGHT, WHITE, GREEN, LIME = 0, 4, 8, 7, 15, 2, 10


def draw():
    px = [[NAVY] * 32 for _ in range(32)]
    # Rounded tile: clear the corners to black.
    for x, y in [(0, 0), (1, 0), (0, 1), (31, 0), (30, 0), (31, 1),
                 (0, 31), (1, 31), (0, 30), (31, 31), (30, 31), (31, 30)]:
        px[y][x] = BLACK
    # The chip: a light body with pins on both sides.
    for y in range(6, 22):
        for x in range(9, 23):
            px[y][x] = LIGHT
    for y in range(7, 21, 3):
        for x in (6, 7, 8):
            px[y][x] = WHITE
        for x in (23, 24, 25):
            px[y][x] = WHITE
    # A "V" on the chip.
    for i in range(7):
        px[9 + i][11 + i // 2] = NAVY
        px[9 + i][20 - i // 2] = NAVY
    px[16][15] = px[16][16] = NAVY
    # The link: a green arrow from the chip down to the machine.
    for x in range(6, 26):
        px[26][x] = LIME
    for i in range(1, 4):
        px[26 - i][25 - i] = LIME
        px[26 + i][25 - i] = LIME
    for y in range(22, 26):
        px[y][15] = GREEN
        px[y][16] = GREEN
    return px


def png(pixels):
    raw = b""
    for row in pixels:
        raw += b"\0" + bytes((row[i] << 4) | row[i + 1] for i in range(0, 32, 2))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    ihdr = struct.pack(">IIBBBBB", 32, 32, 4, 3, 0, 0, 0)
    plte = b"".join(bytes(c) for c in PALETTE)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"PLTE", plte)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(png(draw()))
