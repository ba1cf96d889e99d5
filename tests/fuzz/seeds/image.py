#!/usr/bin/env python3
"""Seeds for fuzz_image: small images in every format the loader reads, written by
code (PNG of every colour type and depth, interlaced; JPEG baseline; BMP; GIF;
TGA), and one it refuses (PGM); and the PNG conformance suite's files."""
import math
import os
import struct
import sys
import zlib

W, H = 5, 3


def pixel(x, y):
    return ((x * 50) & 255, (y * 80) & 255, ((x + y) * 30) & 255, 255 - x * 10)


# ---- PNG ----------------------------------------------------------------------

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_row(colour, depth, y, xs):
    values = []
    for x in xs:
        r, g, b, a = pixel(x, y)
        grey = (r + g + b) // 3
        channels = {0: [grey], 2: [r, g, b], 3: [x % 4], 4: [grey, a], 6: [r, g, b, a]}[colour]
        for v in channels:
            if colour == 3:
                values.append(v)
            else:
                values.append(v * ((1 << depth) - 1) // 255)
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in values)
    if depth == 8:
        return bytes(values)
    bits, out, count = 0, bytearray(), 0
    for v in values:
        bits = (bits << depth) | v
        count += depth
        if count == 8:
            out.append(bits)
            bits, count = 0, 0
    if count:
        out.append(bits << (8 - count))
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(colour, depth, interlace=0, extra=b"", raw_deflate=False):
    raw = bytearray()
    if interlace:
        for x0, y0, dx, dy in ADAM7:
            xs = list(range(x0, W, dx))
            if not xs:
                continue
            for y in range(y0, H, dy):
                raw += b"\x01" + png_row(colour, depth, y, xs)  # filter: sub
    else:
        for y in range(H):
            raw += bytes([y % 5]) + png_row(colour, depth, y, list(range(W)))
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, depth, colour, 0, 0, interlace))
    if colour == 3:
        data += chunk(b"PLTE", bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0]))
        data += chunk(b"tRNS", bytes([255, 128, 0]))
    data += extra
    if raw_deflate:  # Apple's CgBI variant: deflate without the zlib wrapper
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        compressed = packer.compress(bytes(raw)) + packer.flush()
    else:
        compressed = zlib.compress(bytes(raw))
    return data + chunk(b"IDAT", compressed) + chunk(b"IEND", b"")


# ---- JPEG (baseline, 4:4:4 or grey) ---------------------------------------------

LUMA_Q = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22,
          29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92, 49, 64, 78, 87,
          103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14,
          21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53,
          60, 61, 54, 47, 55, 62, 63]
DC_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_VALS = list(range(12))
AC_BITS = [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]
AC_VALS = [0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
           0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72,
           0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37,
           0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
           0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
           0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3,
           0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
           0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
           0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA]


def huffman_codes(bits, values):
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


class BitWriter:
    def __init__(self):
        self.out, self.acc, self.n = bytearray(), 0, 0

    def put(self, code, length):
        self.acc = (self.acc << length) | code
        self.n += length
        while self.n >= 8:
            byte = (self.acc >> (self.n - 8)) & 255
            self.out.append(byte)
            if byte == 0xFF:
                self.out.append(0)
            self.n -= 8

    def flush(self):
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)
        return bytes(self.out)


def magnitude(v):
    size = abs(v).bit_length()
    return size, (v if v >= 0 else v + (1 << size) - 1)


def jpeg(grey):
    dc, ac = huffman_codes(DC_BITS, DC_VALS), huffman_codes(AC_BITS, AC_VALS)
    comps = 1 if grey else 3
    bw = BitWriter()
    previous = [0] * comps
    for by in range(0, H, 8):
        for bx in range(0, W, 8):
            for c in range(comps):
                block = []
                for y in range(8):
                    for x in range(8):
                        r, g, b, _ = pixel(min(bx + x, W - 1), min(by + y, H - 1))
                        yv = 0.299 * r + 0.587 * g + 0.114 * b
                        v = [yv, 128 - 0.168736 * r - 0.331264 * g + 0.5 * b, 128 + 0.5 * r - 0.418688 * g - 0.081312 * b][c]
                        block.append(v - 128)
                coeffs = []
                for v_ in range(8):
                    for u in range(8):
                        cu = math.sqrt(0.5) if u == 0 else 1
                        cv = math.sqrt(0.5) if v_ == 0 else 1
                        s = sum(block[y * 8 + x] * math.cos((2 * x + 1) * u * math.pi / 16) *
                                math.cos((2 * y + 1) * v_ * math.pi / 16) for y in range(8) for x in range(8))
                        coeffs.append(round(0.25 * cu * cv * s / LUMA_Q[v_ * 8 + u]))
                zz = [coeffs[ZIGZAG[i]] for i in range(64)]
                size, bits = magnitude(zz[0] - previous[c])
                previous[c] = zz[0]
                bw.put(*dc[size])
                if size:
                    bw.put(bits, size)
                run = 0
                for v in zz[1:]:
                    if v == 0:
                        run += 1
                        continue
                    while run > 15:
                        bw.put(*ac[0xF0])
                        run -= 16
                    size, bits = magnitude(v)
                    bw.put(*ac[(run << 4) | size])
                    bw.put(bits, size)
                    run = 0
                if run:
                    bw.put(*ac[0x00])
    scan = bw.flush()

    def seg(marker, data):
        return struct.pack(">BBH", 0xFF, marker, len(data) + 2) + data

    out = b"\xFF\xD8" + seg(0xE0, b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0")
    out += seg(0xDB, b"\0" + bytes(LUMA_Q[ZIGZAG[i]] for i in range(64)))
    frame = struct.pack(">BHHB", 8, H, W, comps)
    for c in range(comps):
        frame += bytes([c + 1, 0x11, 0])
    out += seg(0xC0, frame)
    out += seg(0xC4, b"\x00" + bytes(DC_BITS) + bytes(DC_VALS))
    out += seg(0xC4, b"\x10" + bytes(AC_BITS) + bytes(AC_VALS))
    sos = bytes([comps]) + b"".join(bytes([c + 1, 0x00]) for c in range(comps)) + b"\x00\x3F\x00"
    return out + seg(0xDA, sos) + scan + b"\xFF\xD9"


# ---- Others -------------------------------------------------------------------

def bmp(bpp):
    rows = []
    for y in reversed(range(H)):
        row = bytearray()
        for x in range(W):
            r, g, b, a = pixel(x, y)
            row += bytes([x % 4]) if bpp == 8 else (bytes([b, g, r]) if bpp == 24 else bytes([b, g, r, a]))
        while len(row) % 4:
            row.append(0)
        rows.append(bytes(row))
    palette = b"".join(bytes([i * 60, 255 - i * 60, i * 20, 0]) for i in range(4)) if bpp == 8 else b""
    offset = 14 + 40 + len(palette)
    body = b"".join(rows)
    header = b"BM" + struct.pack("<IHHI", offset + len(body), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, bpp, 0, len(body), 2835, 2835, 4 if bpp == 8 else 0, 0)
    return header + info + palette + body


def gif():
    # 9-bit codes with a clear code before every pixel keeps the LZW trivial.
    codes = []
    for y in range(H):
        for x in range(W):
            codes += [256, x % 4]
    codes.append(257)
    bits, n, data = 0, 0, bytearray()
    for c in codes:
        bits |= c << n
        n += 9
        while n >= 8:
            data.append(bits & 255)
            bits >>= 8
            n -= 8
    if n:
        data.append(bits & 255)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + bytes(data[i:i + 255]) for i in range(0, len(data), 255))
    palette = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255]) + bytes(3 * 252)
    return (b"GIF89a" + struct.pack("<HHBBB", W, H, 0xF7, 0, 0) + palette +
            b"\x21\xF9\x04\x01\x00\x00\x02\x00" +
            b"\x2C" + struct.pack("<HHHHB", 0, 0, W, H, 0) + b"\x08" + blocks + b"\x00\x3B")


def tga(rle):
    pixels = [bytes([pixel(x, y)[2], pixel(x, y)[1], pixel(x, y)[0], pixel(x, y)[3]]) for y in range(H) for x in range(W)]
    if rle:
        body = b"".join(b"\x00" + p for p in pixels[:-2]) + b"\x81" + pixels[-1]
    else:
        body = b"".join(pixels)
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 10 if rle else 2, 0, 0, 0, 0, 0, W, H, 32, 8) + body


def pnm(kind):
    if kind == "P5":
        return b"P5\n# grey\n%d %d\n255\n" % (W, H) + bytes(pixel(x, y)[0] for y in range(H) for x in range(W))
    return b"P6\n%d %d\n255\n" % (W, H) + b"".join(bytes(pixel(x, y)[:3]) for y in range(H) for x in range(W))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {}
    for colour, depths in {0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16]}.items():
        for depth in depths:
            seeds[f"png_{colour}_{depth}"] = png(colour, depth)
    seeds["png_interlaced"] = png(6, 8, 1)
    seeds["png_interlaced_16"] = png(2, 16, 1)
    seeds["png_gamma"] = png(2, 8, 0, chunk(b"gAMA", struct.pack(">I", 45455)))
    seeds["png_cgbi"] = png(6, 8, 0, chunk(b"CgBI", b""), raw_deflate=True)
    seeds["jpeg_grey"] = jpeg(True)
    seeds["jpeg_colour"] = jpeg(False)
    seeds["bmp_24"] = bmp(24)
    seeds["bmp_32"] = bmp(32)
    seeds["bmp_8"] = bmp(8)
    seeds["gif"] = gif()
    seeds["tga"] = tga(False)
    seeds["tga_rle"] = tga(True)
    seeds["pgm"] = pnm("P5")
    # The formats the loader refuses by their signature: one to keep the refusal covered.
    for name, data in seeds.items():
        with open(os.path.join(out, "seed_" + name), "wb") as f:
            f.write(data)
    # The PNG conformance suite: every colour type, depth and chunk order, and
    # its corrupt files.
    suite = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "render", "fixtures", "pngsuite", "png")
    for name in sorted(os.listdir(suite)):
        with open(os.path.join(suite, name), "rb") as f:
            data = f.read()
        with open(os.path.join(out, "pngsuite_" + name), "wb") as f:
            f.write(data)


main()
