#!/usr/bin/env python3
"""Seeds for fuzz_frame_stream: frame streams as the simulation writes them (every
top-level record, every primitive, render targets, a screenshot pass), plus a few
cut short."""
import os
import struct
import sys


class Frame:
    def __init__(self):
        self.b = bytearray(struct.pack("<ii", 0, 1))

    def i(self, *vs):
        for v in vs:
            self.b += struct.pack("<i", v)
        return self

    def f(self, *vs):
        for v in vs:
            self.b += struct.pack("<f", v)
        return self

    def s(self, text):
        if text is None:
            return self.i(-1)
        data = text.encode() if isinstance(text, str) else text
        self.b += struct.pack("<I", len(data)) + data + b"\0"
        while len(self.b) % 4:
            self.b += b"\0"
        return self

    def grid(self, ox=0.0, oy=720.0):
        return self.i(7).f(ox, oy).i(1)

    def passes(self, count, screenshot=0):
        return self.i(8, count, screenshot)

    def pass_header(self, target=None, w=1280, h=720, transient=0, clear=0, rgba=(255, 255, 255, 255)):
        return self.i(*rgba).s(target).i(w, h, transient, clear)

    def solid(self, x=10, y=10, w=50, h=40, code=1, blend=1):
        return self.i(code).f(x, y, 0, w, h).i(255, 0, 0, 255, blend).f(0, 0)

    def sprite(self, path="sprites/a.png", x=0, y=0, w=64, h=64, angle=0.0, tile=(0, 0, -1, -1),
               source=(0, 0, -1, -1), flip=(0, 0), blend=1, scale=100):
        self.i(2).s(path).f(x, y, 0, w, h, 0, 0, angle).i(255, 255, 255, 255)
        self.f(*tile).f(*source).i(*flip).f(0.5, 0.5).i(blend, scale).f(0, 0)
        return self

    def label(self, text="Hello", font=None, size_enum=0.0, align=0, valign=2, size_px=-1.0,
              anchors=(0, 0.0, 0, 0.0)):
        self.i(3).f(100, 100, 0).s(text).s(font).f(size_enum).i(align, 0, 0, 0, 255, valign, 1).f(size_px)
        return self.i(anchors[0]).f(anchors[1]).i(anchors[2]).f(anchors[3])

    def line(self, x=0, y=0, x2=100, y2=50):
        return self.i(4).f(x, y, 0, x2, y2).i(0, 255, 0, 255, 1)

    def triangle(self, path=None, pts=(0, 0, 100, 0, 50, 80), source=(0, 0, 4, 0, 2, 4)):
        self.i(18).f(pts[0], pts[1], 0, pts[2], pts[3], 0, pts[4], pts[5], 0).i(0, 0, 255, 255).s(path)
        return self.f(*source).i(1, 100)

    def end_pass(self):
        return self.i(9)

    def camera(self, x=100.0, y=100.0, zoom=2.0, angle=0.0, flags=7):
        return self.i(22, flags).f(x, y, zoom, angle)

    def clip(self, scope=1, active=1, rect=(10, 10, 100, 80)):
        return self.i(23, scope, active).f(*rect)

    def circle(self, x=200, y=200, radius=50, radius_y=50, angles=(0, 360), thickness=1, filled=1, full=1,
               rgba=(255, 0, 0, 255), blend=1):
        return self.i(24).f(x, y, radius, radius_y, angles[0], angles[1], thickness).i(filled, *rgba, blend, full)

    def polygon(self, points, filled=1, thickness=1.0, rgba=(0, 0, 255, 128), blend=1, count=None):
        self.i(25, filled).f(thickness).i(*rgba, blend, len(points) if count is None else count)
        for x, y in points:
            self.f(x, y)
        return self

    def thick_line(self, x=0, y=0, x2=300, y2=200, width=12.0, cap=2, rgba=(0, 255, 0, 255), blend=1):
        return self.i(26).f(x, y, x2, y2, width).i(cap, *rgba, blend)

    def rounded(self, x=50, y=50, w=200, h=100, radius=20.0, border=0):
        return self.i(27).f(x, y, 0, w, h).i(255, 255, 0, 255, 1).f(0, 0).f(radius).i(border)


def frames():
    out = {}
    f = Frame().grid().passes(1).pass_header()
    f.solid().solid(code=5).sprite().sprite(angle=45.0, flip=(1, 1), blend=2).label()
    f.label("centred \u00e5\u20ac", align=1, valign=1, size_px=40.0, anchors=(1, 0.5, 1, 0.5)).line().triangle()
    f.triangle("sprites/a.png").sprite(tile=(1, 1, 2, 2), source=(0, 0, 2, 2), scale=200).end_pass()
    out["screen"] = f
    f = Frame().grid(0, 360).passes(2).pass_header("rt", 200, 100, 0, 1).solid().label("in a target").end_pass()
    f.pass_header().sprite("rt").end_pass()
    out["target_then_screen"] = f
    f = Frame().grid().passes(2, 1).pass_header().solid().end_pass().pass_header().sprite().end_pass()
    f.i(6).s("shots/a.png").f(0, 0, 100, 100).i(0, 255, 0, 255, 0)
    out["screenshot"] = f
    f = Frame().i(14).s("pix").i(2, 2).s(bytes(range(16))).grid().passes(1).pass_header().sprite("pix").end_pass()
    f.i(10).s("pix").i(10).s("sprites/a.png")
    out["pixel_array"] = f
    f = Frame().i(11, 0).i(11, 1).i(12, 0).i(13).f(1.6).i(15).s("http://127.0.0.1/").i(16).s("sprites/a.png").i(1, 1)
    f.i(16).s(None).i(0, 0).i(17).s("hand").i(17).s("nope").i(19, 1).i(19, 0).i(19, 3).i(20).s("title").i(0)
    f.i(21, 1).s("id").s("text").s(None).s(None).f(0, 0, 10, 10)
    out["window_records"] = f
    f = Frame().grid().passes(3).pass_header("a", 64, 64, 1, 1).solid().end_pass()
    f.pass_header("b", 64, 64, 0, 0).sprite("a").end_pass().pass_header().sprite("b").end_pass()
    out["targets"] = f
    # Triangles large against their texture, reaching far off the target, and
    # sampling only the texture's far edge.
    f = Frame().grid().passes(2).pass_header("big", 2048, 2048).end_pass().pass_header()
    f.triangle("big", (0, 0, 1280, 0, 0, 720), (1024, 1024, 2048, 1024, 1024, 2048))
    f.triangle(None, (0, 0, 0, -131072, 50, 80)).triangle("sprites/a.png", source=(1, 0, 3, 0, 1, 0)).end_pass()
    out["triangles"] = f
    f = Frame().grid().passes(1).pass_header().label("x" * 300, size_enum=10.0).label("", font="font.ttf").end_pass()
    out["labels"] = f
    f = Frame().grid().passes(1).pass_header().solid(w=1e30, h=-1e30).sprite(w=float("inf"), angle=float("nan")).end_pass()
    out["odd_floats"] = f
    # The camera, clips and shapes: a turned camera over every kind, clips of the
    # pass and of primitives (one empty), shapes of every form, a camera ended
    # before what stays on the screen.
    star = [(600, 500), (650, 350), (520, 450), (680, 450), (550, 350)]
    f = Frame().grid().passes(2).pass_header("rt", 200, 100, 1, 1).camera(0, 0, 0.5, 30, 1).circle(0, 0).end_pass()
    f.pass_header().clip(0, 1, (0, 0, 1000, 600)).camera(640, 360, 1.5, 33.0)
    f.solid().solid(code=5).sprite(angle=10.0).sprite("rt").label().line().triangle("sprites/a.png")
    f.clip().circle().clip(1, 0).circle(angles=(45, 300), thickness=8, filled=0, full=0)
    f.circle(radius_y=20, angles=(300, 45), full=0).polygon(star).polygon(star, filled=0, thickness=4)
    f.polygon([(0, 0), (100, 0), (100, 100), (50, 40), (0, 100)]).thick_line().thick_line(cap=1, width=1)
    f.rounded().rounded(border=1).clip(1, 1, (0, 0, 0, 10)).solid().clip(1, 0)
    f.camera(flags=0).label().rounded(radius=1e9).clip(0, 0).end_pass()
    out["camera_clip_shapes"] = f
    # Shape records no packer writes: counts past the limit or cut short,
    # values that are not numbers, sizes far past the screen, a camera of zoom 0.
    nan, inf = float("nan"), float("inf")
    f = Frame().grid().passes(1).pass_header().camera(zoom=0.0).solid().camera(nan, inf, 1.0, nan)
    f.circle(radius=1e7).circle(x=nan).circle(radius=-5).thick_line(width=nan).rounded(radius=nan)
    f.polygon([(0, 0), (nan, 1), (5, 5)]).polygon([(0, 0)] * 3).polygon([], count=70000).end_pass()
    out["hostile_shapes"] = f
    f = Frame().grid().passes(1).pass_header().polygon([(0, 0), (10, 0)], count=1 << 30)
    out["polygon_count_cut_short"] = f
    f = Frame().grid().passes(1).pass_header().solid()
    out["cut_inside_pass"] = f
    f = Frame().grid().i(9).solid()
    out["unknown_top_level"] = f
    return out


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, frame in frames().items():
        with open(os.path.join(out, "seed_" + name), "wb") as fh:
            fh.write(bytes(frame.b))
    with open(os.path.join(out, "seed_header_only"), "wb") as fh:
        fh.write(struct.pack("<ii", 0, 1))


main()
