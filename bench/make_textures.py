#!/usr/bin/env python3
"""Writes the textures of the mixed-scene benchmarks into bench/bunnymark/sprites:
sixteen 32x32 sprites of different colours (mixed_00.png .. mixed_15.png) and a
128x128 atlas of sixty-four 16x16 tiles (tiles.png). The files are committed; run
this again only to change them."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "bunnymark", "sprites")


def png(path, width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(chunk(b"IEND", b""))


def hue(i, n):
    h = i / n * 6.0
    c = [max(0.0, min(1.0, abs((h + k) % 6.0 - 3.0) - 1.0)) for k in (0.0, 4.0, 2.0)]
    return [int(40 + 200 * v) for v in c]


def sprite(i):
    r, g, b = hue(i, 16)

    def pixel(x, y):
        # A disc with a soft edge and a darker ring: blending matters at the edge.
        d = math.hypot(x - 15.5, y - 15.5)
        a = max(0, min(255, int((15.5 - d) * 255)))
        shade = 0.6 if 9 < d < 12 else 1.0
        return (int(r * shade), int(g * shade), int(b * shade), a)
    return pixel


def tiles(x, y):
    tx, ty = x // 16, y // 16
    r, g, b = hue(tx + ty * 8, 64)
    u, v = x % 16, y % 16
    if u == 0 or v == 0:
        return (r // 2, g // 2, b // 2, 255)
    if (u // 4 + v // 4) % 2:
        return (r, g, b, 255)
    return ((r + 255) // 2, (g + 255) // 2, (b + 255) // 2, 255)


if __name__ == "__main__":
    for i in range(16):
        png(os.path.join(OUT, "mixed_%02d.png" % i), 32, 32, sprite(i))
    png(os.path.join(OUT, "tiles.png"), 128, 128, tiles)
