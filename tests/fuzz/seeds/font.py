#!/usr/bin/env python3
"""Seeds for fuzz_font: small TrueType fonts written by code. Each has the tables
the engine reads (head, hhea, maxp, cmap, hmtx, loca, glyf) and some of the
optional ones (kern, GPOS); the glyphs are simple outlines with on- and off-curve
points, repeated flags, short and long coordinates, two contours, and composites.
OpenType fonts with CFF outlines (plain and CID-keyed, with local and global
subroutines, hints and every drawing operator) and a collection of both kinds
are written too."""
import os
import struct
import sys


def simple_glyph(contours):
    """contours: lists of (x, y, on_curve) in absolute font units."""
    points = [p for c in contours for p in c]
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    data = struct.pack(">hhhhh", len(contours), min(xs), min(ys), max(xs), max(ys))
    end = -1
    for c in contours:
        end += len(c)
        data += struct.pack(">H", end)
    data += struct.pack(">H", 2) + b"\x00\x00"  # two bytes of instructions
    flags, xdata, ydata = [], b"", b""
    px = py = 0
    for x, y, on in points:
        f = 1 if on else 0
        dx, dy = x - px, y - py
        if dx == 0:
            f |= 0x10
        elif -255 <= dx <= 255:
            f |= 0x02 | (0x10 if dx > 0 else 0)
            xdata += bytes([abs(dx)])
        else:
            xdata += struct.pack(">h", dx)
        if dy == 0:
            f |= 0x20
        elif -255 <= dy <= 255:
            f |= 0x04 | (0x20 if dy > 0 else 0)
            ydata += bytes([abs(dy)])
        else:
            ydata += struct.pack(">h", dy)
        flags.append(f)
        px, py = x, y
    packed, i = b"", 0
    while i < len(flags):  # runs of equal flags use the repeat bit
        run = 1
        while i + run < len(flags) and flags[i + run] == flags[i] and run < 255:
            run += 1
        if run > 2:
            packed += bytes([flags[i] | 0x08, run - 1])
        else:
            packed += bytes(flags[i:i + run])
        i += run
    return data + packed + xdata + ydata


def composite_glyph(parts, box):
    data = struct.pack(">hhhhh", -1, *box)
    for k, (index, dx, dy, scale) in enumerate(parts):
        flags = 0x0002 | 0x0001  # XY values, 16-bit arguments
        if scale is not None:
            flags |= 0x0008
        if k + 1 < len(parts):
            flags |= 0x0020
        data += struct.pack(">HHhh", flags, index, dx, dy)
        if scale is not None:
            data += struct.pack(">h", int(scale * 16384))
    return data


SQUARE = [[(100, 0, 1), (100, 700, 1), (600, 700, 1), (600, 0, 1)]]
ROUND = [[(350, 0, 0), (700, 350, 0), (350, 700, 0), (0, 350, 0)]]
RING = [[(0, 0, 1), (0, 800, 1), (800, 800, 1), (800, 0, 1)], [(200, 200, 1), (600, 200, 1), (600, 600, 1), (200, 600, 1)]]
WIDE = [[(-300, -200, 1), (-300, 900, 0), (1500, 900, 1), (1500, -200, 0), (600, -100, 1)]]


def glyphs():
    g = [b"", simple_glyph(SQUARE), simple_glyph(ROUND), simple_glyph(RING), simple_glyph(WIDE)]
    g.append(composite_glyph([(1, 0, 0, None), (2, 300, 100, 0.5)], (0, 0, 900, 800)))
    g.append(composite_glyph([(5, 50, 0, None), (3, -20, -20, 1.25)], (0, -20, 1100, 1000)))
    return g


def cmap_format4(mapping):
    codes = sorted(mapping)
    segs = [(c, c, mapping[c] - c) for c in codes] + [(0xFFFF, 0xFFFF, 1)]
    n = len(segs)
    search = 2 * (1 << (n.bit_length() - 1))
    body = struct.pack(">HHHH", 2 * n, search, (n.bit_length() - 1), 2 * n - search)
    body += b"".join(struct.pack(">H", e) for _, e, _ in segs) + b"\0\0"
    body += b"".join(struct.pack(">H", s) for s, _, _ in segs)
    body += b"".join(struct.pack(">h", ((d + 0x8000) & 0xFFFF) - 0x8000) for _, _, d in segs)
    body += b"".join(struct.pack(">H", 0) for _ in segs)
    return struct.pack(">HHH", 4, 6 + len(body), 0) + body


def cmap_format12(groups, fmt=12):
    body = b"".join(struct.pack(">III", *g) for g in groups)
    return struct.pack(">HHIII", fmt, 0, 16 + len(body), 0, len(groups)) + body


def cmap_format6(first, ids):
    body = struct.pack(">HH", first, len(ids)) + b"".join(struct.pack(">H", i) for i in ids)
    return struct.pack(">HHH", 6, 6 + len(body), 0) + body


def cmap_format0(ids):
    return struct.pack(">HHH", 0, 262, 0) + bytes(ids[i] if i < len(ids) else 0 for i in range(256))


def cmap(subtables):
    head = struct.pack(">HH", 0, len(subtables))
    offset = 4 + 8 * len(subtables)
    records, body = b"", b""
    for platform, encoding, table in subtables:
        records += struct.pack(">HHI", platform, encoding, offset + len(body))
        body += table
    return head + records + body


def kern(pairs):
    pairs = sorted(pairs)
    body = b"".join(struct.pack(">HHh", a, b, v) for a, b, v in pairs)
    sub = struct.pack(">HHHHHHH", 0, 14 + len(body), 1, len(pairs), 6, 1, 0)
    return struct.pack(">HH", 0, 1) + sub + body


def coverage(glyph_ids, fmt=1):
    if fmt == 1:
        return struct.pack(">HH", 1, len(glyph_ids)) + b"".join(struct.pack(">H", g) for g in glyph_ids)
    return struct.pack(">HHHHH", 2, 1, glyph_ids[0], glyph_ids[-1], 0)


def gpos():
    # Lookup 1: pair positioning format 1; lookup 2: format 2 with class definitions.
    cov1 = coverage([1, 2])
    pairsets = [struct.pack(">HHh", 1, 2, -80), struct.pack(">HHhHh", 2, 3, 40, 4, -20)]
    head1 = 10 + 2 * len(pairsets)
    offsets, blob = [], b""
    for ps in pairsets:
        offsets.append(head1 + len(blob))
        blob += ps
    cov_off = head1 + len(blob)
    sub1 = struct.pack(">HHHHH", 1, cov_off, 4, 0, len(pairsets)) + b"".join(struct.pack(">H", o) for o in offsets) + blob + cov1
    class1 = struct.pack(">HHH", 1, 3, 2) + struct.pack(">HH", 1, 0)   # format 1: glyphs 3, 4
    class2 = struct.pack(">HHHHH", 2, 1, 1, 4, 1)                      # format 2: glyphs 1..4 in class 1
    records = struct.pack(">hh", 0, 0) + struct.pack(">hh", 0, -55)    # 2 x 2 classes
    base = 16 + len(records)
    sub2 = struct.pack(">HHHHHHHH", 2, base + len(class1) + len(class2), 4, 0, base, base + len(class1), 2, 2)
    sub2 += records + class1 + class2 + coverage([1, 4], 2)
    lookups = []
    for sub in (sub1, sub2):
        lookups.append(struct.pack(">HHHH", 2, 0, 1, 8) + sub)
    lookup_list = struct.pack(">H", len(lookups))
    off = 2 + 2 * len(lookups)
    blob = b""
    for lk in lookups:
        lookup_list += struct.pack(">H", off + len(blob))
        blob += lk
    lookup_list += blob
    return struct.pack(">HHHHH", 1, 0, 0, 0, 10) + lookup_list


def font(long_loca=False, cmaps=None, with_kern=True, with_gpos=False, long_metrics=None):
    g = glyphs()
    n = len(g)
    glyf, loca = b"", []
    for data in g:
        loca.append(len(glyf))
        glyf += data
        while len(glyf) % 4:
            glyf += b"\0"
    loca.append(len(glyf))
    loca_data = b"".join(struct.pack(">I", o) for o in loca) if long_loca else \
        b"".join(struct.pack(">H", o // 2) for o in loca)
    metrics = n if long_metrics is None else long_metrics
    hmtx = b"".join(struct.pack(">Hh", 700 + 50 * i, 10 * i) for i in range(metrics))
    hmtx += b"".join(struct.pack(">h", 5) for _ in range(n - metrics))
    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x10000, 0x10000, 0, 0x5F0F3CF5, 0, 1000, 0, 0,
                       -300, -200, 1500, 1000, 0, 8, 2, 1 if long_loca else 0, 0)
    hhea = struct.pack(">IhhhHhhhhhhhhhhhH", 0x10000, 800, -200, 90, 1500, -300, -300, 1500, 1, 0, 0,
                       0, 0, 0, 0, 0, metrics)
    maxp = struct.pack(">IH", 0x5000, n)
    mapping = {ord("A"): 1, ord("V"): 2, ord("W"): 3, ord("H"): 4, ord("e"): 5, ord("o"): 6, 0xE5: 3, 0x20AC: 5}
    if cmaps is None:
        cmaps = [(3, 1, cmap_format4(mapping))]
    tables = {b"head": head, b"hhea": hhea, b"maxp": maxp, b"cmap": cmap(cmaps), b"hmtx": hmtx,
              b"loca": loca_data, b"glyf": glyf}
    if with_kern:
        tables[b"kern"] = kern([(1, 2, -90), (2, 1, -60), (4, 5, 30)])
    if with_gpos:
        tables[b"GPOS"] = gpos()
    count = len(tables)
    out = struct.pack(">IHHHH", 0x10000, count, 16 * (1 << (count.bit_length() - 1)), count.bit_length() - 1,
                      16 * count - 16 * (1 << (count.bit_length() - 1)))
    offset = 12 + 16 * count
    directory, body = b"", b""
    for tag, data in sorted(tables.items()):
        directory += tag + struct.pack(">III", 0, offset + len(body), len(data))
        body += data
        while len(body) % 4:
            body += b"\0"
    return out + directory + body


# ---- CFF outlines ------------------------------------------------------------------

def cff_index(items):
    if not items:
        return struct.pack(">H", 0)
    total = sum(len(i) for i in items) + 1
    size = 1 if total < 0x100 else 2 if total < 0x10000 else 3 if total < 0x1000000 else 4
    out, at = struct.pack(">HB", len(items), size), 1
    for item in items:
        out += at.to_bytes(size, "big")
        at += len(item)
    return out + at.to_bytes(size, "big") + b"".join(items)


def cs_num(v):
    """A charstring operand in the shortest of the integer forms."""
    if -107 <= v <= 107:
        return bytes([v + 139])
    if 108 <= v <= 1131:
        return bytes([(v - 108) // 256 + 247, (v - 108) % 256])
    if -1131 <= v <= -108:
        return bytes([(-v - 108) // 256 + 251, (-v - 108) % 256])
    return b"\x1c" + struct.pack(">h", v)


def cs_fixed(f):
    return b"\xff" + struct.pack(">i", int(f * 65536))


def cs(*parts):
    """Numbers become operands; bytes are operators."""
    return b"".join(cs_num(p) if isinstance(p, int) else cs_fixed(p) if isinstance(p, float) else p for p in parts)


RMOVETO, HMOVETO, VMOVETO, RLINETO, HLINETO, VLINETO = b"\x15", b"\x16", b"\x04", b"\x05", b"\x06", b"\x07"
RRCURVETO, HHCURVETO, VVCURVETO, HVCURVETO, VHCURVETO = b"\x08", b"\x1b", b"\x1a", b"\x1f", b"\x1e"
RCURVELINE, RLINECURVE, HSTEM, VSTEM, HSTEMHM, VSTEMHM = b"\x18", b"\x19", b"\x01", b"\x03", b"\x12", b"\x17"
HINTMASK, CNTRMASK, CALLSUBR, CALLGSUBR, RETURN, ENDCHAR = b"\x13", b"\x14", b"\x0a", b"\x1d", b"\x0b", b"\x0e"
FLEX, HFLEX, HFLEX1, FLEX1 = b"\x0c\x23", b"\x0c\x22", b"\x0c\x24", b"\x0c\x25"


def cff_glyphs():
    return [
        cs(ENDCHAR),
        cs(0, 700, HSTEMHM, 100, 500, VSTEMHM, HINTMASK) + b"\xc0" +
        cs(100, 0, RMOVETO, 0, 700, 500, 0, 0, -700, RLINETO, CNTRMASK) + b"\xc0" + cs(ENDCHAR),
        cs(350, 0, RMOVETO, 193, 0, 157, 157, 0, 193, HVCURVETO, 0, 193, -157, 157, -193, 0, VHCURVETO,
           -193, 0, -157, -157, 0, -193, 157, -157, 193, 0, RRCURVETO, ENDCHAR),
        cs(0, 100, HSTEM, 0, 800, VSTEM, VMOVETO, 800, 800, -800, HLINETO, 200, 200, RMOVETO, 400, 400, -400,
           VLINETO, ENDCHAR),
        cs(0, 0, RMOVETO, 100, 50, 100, 0, 100, -50, 100, -50, 100, 0, 100, 50, 10, FLEX,
           100, 100, 50, 100, 100, 100, 100, HFLEX, 50, 20, 50, 30, 50, 50, 50, -30, 50, HFLEX1,
           50, 20, 50, 30, 50, 0, 50, -20, 50, -30, 40, FLEX1, ENDCHAR),
        cs(-107, CALLSUBR, -106, CALLGSUBR, ENDCHAR),
        cs(10.5, 0.25, RMOVETO, 100, 0, 100, 100, 0, 100, 50, 50, RCURVELINE,
           20, 20, 30, 30, 100, 0, 100, 100, 0, 100, RLINECURVE, HMOVETO, ENDCHAR),
    ]


def cff_subrs():
    local = [cs(300, 0, RMOVETO, 50, 0, 100, 50, 100, 100, 300, HHCURVETO, RETURN),
             cs(-105, CALLSUBR, RETURN), cs(0, 0, RLINETO, RETURN)]
    global_ = [cs(100, 0, 50, 100, 100, 50, 200, VVCURVETO, -107, CALLSUBR, RETURN),
               cs(-106, CALLSUBR, 0, 100, RLINETO, RETURN)]
    return local, global_


def dict_int(v):
    return b"\x1d" + struct.pack(">i", v)


def cff_table(cid=False, fdselect_format=3):
    glyphs = cff_glyphs()
    local, global_ = cff_subrs()
    header, names, strings = b"\x01\x00\x04\x04", cff_index([b"Seed"]), cff_index([])
    gsubrs, charstrings, subrs = cff_index(global_), cff_index(glyphs), cff_index(local)
    private = dict_int(6) + b"\x13"  # Subrs right after the private dictionary
    # Every offset takes five bytes: the top dictionary's size is known first.
    top_size = (5 * 3 + 2) + (5 + 2) + (5 + 2) + (5 + 1) if cid else (5 + 1) + (5 + 5 + 1)
    at = len(header) + len(names) + len(cff_index([b"x" * top_size])) + len(strings) + len(gsubrs)
    charstrings_at = at
    private_at = charstrings_at + len(charstrings)
    tail = charstrings + private + subrs
    if cid:
        font_dict = dict_int(len(private)) + dict_int(private_at) + b"\x12"
        fdarray = cff_index([font_dict, font_dict])
        fdarray_at = private_at + len(private) + len(subrs)
        fdselect_at = fdarray_at + len(fdarray)
        n = len(glyphs)
        if fdselect_format == 3:
            fdselect = struct.pack(">BHHBHBH", 3, 2, 0, 0, 3, 1, n)
        else:
            fdselect = bytes([0] + [i % 2 for i in range(n)])
        top = (dict_int(0) + dict_int(0) + dict_int(0) + b"\x0c\x1e" + dict_int(fdarray_at) + b"\x0c\x24" +
               dict_int(fdselect_at) + b"\x0c\x25" + dict_int(charstrings_at) + b"\x11")
        tail += fdarray + fdselect
    else:
        top = dict_int(charstrings_at) + b"\x11" + dict_int(len(private)) + dict_int(private_at) + b"\x12"
    assert len(top) == top_size
    return header + names + cff_index([top]) + strings + gsubrs + tail


def sfnt(version, tables):
    count = len(tables)
    out = struct.pack(">IHHHH", version, count, 16 * (1 << (count.bit_length() - 1)), count.bit_length() - 1,
                      16 * count - 16 * (1 << (count.bit_length() - 1)))
    offset = 12 + 16 * count
    directory, body = b"", b""
    for tag, data in sorted(tables.items()):
        directory += tag + struct.pack(">III", 0, offset + len(body), len(data))
        body += data
        while len(body) % 4:
            body += b"\0"
    return out + directory + body


def cff_font(cid=False, fdselect_format=3, with_gpos=False):
    n = len(cff_glyphs())
    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x10000, 0x10000, 0, 0x5F0F3CF5, 0, 1000, 0, 0,
                       -300, -200, 1500, 1000, 0, 8, 2, 0, 0)
    hhea = struct.pack(">IhhhHhhhhhhhhhhhH", 0x10000, 800, -200, 90, 1500, -300, -300, 1500, 1, 0, 0,
                       0, 0, 0, 0, 0, n)
    hmtx = b"".join(struct.pack(">Hh", 700 + 50 * i, 10 * i) for i in range(n))
    mapping = {ord("A"): 1, ord("V"): 2, ord("W"): 3, ord("H"): 4, ord("e"): 5, ord("o"): 6, 0xE5: 3}
    tables = {b"head": head, b"hhea": hhea, b"maxp": struct.pack(">IH", 0x5000, n),
              b"cmap": cmap([(3, 1, cmap_format4(mapping))]), b"hmtx": hmtx,
              b"CFF ": cff_table(cid, fdselect_format)}
    if with_gpos:
        tables[b"GPOS"] = gpos()
    return sfnt(0x4F54544F, tables)


def collection(fonts):
    """A collection whose fonts keep their tables: each font's offsets move with it."""
    start = 12 + 4 * len(fonts)
    out, body = struct.pack(">4sII", b"ttcf", 0x10000, len(fonts)), b""
    for f in fonts:
        at = start + len(body)
        out += struct.pack(">I", at)
        count = struct.unpack(">H", f[4:6])[0]
        moved = bytearray(f)
        for i in range(count):
            r = 12 + 16 * i + 8
            moved[r:r + 4] = struct.pack(">I", struct.unpack(">I", f[r:r + 4])[0] + at)
        body += bytes(moved)
    return out + body


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {
        "short_loca_kern": font(),
        "long_loca_gpos": font(long_loca=True, with_kern=False, with_gpos=True),
        "kern_and_gpos": font(with_gpos=True),
        "format12": font(cmaps=[(3, 10, cmap_format12([(0x41, 0x41, 1), (0x56, 0x57, 2), (0x1F600, 0x1F601, 5)]))]),
        "format13": font(cmaps=[(0, 4, cmap_format12([(0x20, 0x7E, 3)], 13))]),
        "format6": font(cmaps=[(0, 3, cmap_format6(0x41, [1, 0, 2, 3, 4, 5, 6]))]),
        "format0": font(cmaps=[(1, 0, b""), (0, 3, cmap_format0([0] * 65 + [1, 2, 3, 4, 5, 6]))]),
        "few_long_metrics": font(long_metrics=2),
        "cff": cff_font(with_gpos=True),
        "cff_cid_fdselect3": cff_font(cid=True),
        "cff_cid_fdselect0": cff_font(cid=True, fdselect_format=0),
        "collection": collection([cff_font(), font()]),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, "seed_" + name), "wb") as f:
            f.write(data)


main()
