// Circles, polygons, lines with a width, rounded solids and borders, and the
// clips of primitives: what the packers and FFI::Draw write for them, and that
// unusable values write nothing and are logged once per kind of fault.
#include "bindings/ffi.h"
#include "stream/ffi_draw.h"
#include "stream/pack_fixture.h"

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

using namespace pack_test;

namespace {

class ShapePackTest : public PackFixture {
protected:
    // log_init followed by freeing the entries throws away anything logged before the test.
    // FFI::Draw is defined with ffi_draw_methods after ffi_draw_begin, and $d is the instance that
    // drawn() scripts use.
    void SetUp() override
    {
        PackFixture::SetUp();
        ASSERT_EQ(log_init(), 1);
        log_free_entries(log_get_entries());
        ffi_draw_begin(mrb);
        ffi_define_methods(mrb, ffi_define_class(mrb, "FFI::Draw"), ffi_draw_methods);
        eval("$d = FFI::Draw.new");
    }
    // The log is shut down before the fixture's teardown closes the interpreter, the reverse of
    // SetUp.
    void TearDown() override
    {
        log_free_entries(log_get_entries());
        log_quit();
        PackFixture::TearDown();
    }

    // Runs the Ruby (which draws through $d or the packers below) on an empty
    // stream and answers its records, one line each.
    std::vector<std::string> drawn(const std::string &ruby)
    {
        // The stream is emptied and its error cleared so that the loop below reads only what this
        // Ruby wrote.
        stream->size = stream->read_pos = 0;
        stream->error = 0;
        eval(ruby);
        std::vector<std::string> out;
        // Each pass reads one record code and describe consumes the rest of that record, so the
        // loop stops at the end of the last record.
        while (!threadstream_eos(stream)) {
            out.push_back(describe(code()));
        }
        EXPECT_EQ(stream->error, 0);
        return out;
    }
    // The same as drawn, except that the Ruby's value is handed to the packer named by kind. A
    // kind not listed here packs nothing and answers an empty list.
    std::vector<std::string> hash(const char *kind, const std::string &ruby)
    {
        stream->size = stream->read_pos = 0;
        stream->error = 0;
        mrb_value h = eval(ruby);
        const std::string k = kind;
        if (k == "circle") threadstream_pack_circle_hash(mrb, h);
        else if (k == "polygon") threadstream_pack_polygon_hash(mrb, h);
        else if (k == "line") threadstream_pack_line_hash(mrb, h);
        else if (k == "sprite") threadstream_pack_sprite_hash(mrb, h);
        else if (k == "label") threadstream_pack_label_hash(mrb, h);
        else if (k == "border") threadstream_pack_border_hash(mrb, h);
        std::vector<std::string> out;
        while (!threadstream_eos(stream)) {
            out.push_back(describe(code()));
        }
        EXPECT_EQ(stream->error, 0);
        return out;
    }

    // %g keeps the strings short: 10.0f prints as "10" and 0.5f as "0.5", so expectations read
    // like the Ruby that made them.
    std::string num(float v)
    {
        char buffer[32];
        SDL_snprintf(buffer, sizeof buffer, "%g", (double)v);
        return buffer;
    }

    // The newer shape records are fixed structs copied raw by primitives_bytes. The older records
    // step back over the code already read and reuse the fixture readers, which read and check the
    // code again.
    std::string describe(int c)
    {
        std::string s;
        switch (c) {
        case record_circle: {
            circle_record r;
            primitives_bytes(&r, sizeof r);
            s = "circle " + num(r.x) + "," + num(r.y) + " r" + num(r.radius) + "/" + num(r.radius_y);
            // A full circle prints "full" instead of its angles. With start_angle 90 and no
            // end_angle the record holds 90..360.
            s += r.full ? " full" : " " + num(r.start_angle) + ".." + num(r.end_angle);
            s += r.filled ? " filled" : " outline " + num(r.thickness);
            s += " " + std::to_string(r.r) + "," + std::to_string(r.g) + "," + std::to_string(r.b) + "," +
                 std::to_string(r.a) + " blend " + std::to_string(r.blendmode);
            return s;
        }
        case record_polygon: {
            polygon_record r;
            primitives_bytes(&r, sizeof r);
            s = "polygon";
            // The point pairs follow the struct as plain floats. The loop stops on a stream error,
            // so a bad point_count cannot read past the end. Only r and a of the colour are
            // printed.
            for (int k = 0; k < r.point_count && !stream->error; ++k) {
                const float x = f(), y = f();
                s += " " + num(x) + "," + num(y);
            }
            s += r.filled ? " filled" : " outline " + num(r.thickness);
            return s + " " + std::to_string(r.r) + "," + std::to_string(r.a);
        }
        case record_thick_line: {
            thick_line_record r;
            primitives_bytes(&r, sizeof r);
            return "thick line " + num(r.x) + "," + num(r.y) + " " + num(r.x2) + "," + num(r.y2) + " width " +
                   num(r.width) + " cap " + std::to_string(r.cap) + " a " + std::to_string(r.a);
        }
        case record_rounded_rect: {
            rounded_rect_record r;
            primitives_bytes(&r, sizeof r);
            return std::string(r.border ? "rounded border " : "rounded solid ") + num(r.rect.x) + "," +
                   num(r.rect.y) + " " + num(r.rect.w) + "x" + num(r.rect.h) + " radius " + num(r.corner_radius);
        }
        case record_clip: {
            clip_record r;
            primitives_bytes(&r, sizeof r);
            // A clip record with active unset is the end of a clip; its rectangle is not printed.
            if (!r.active) return "clip end";
            return "clip " + num(r.x) + "," + num(r.y) + " " + num(r.w) + "x" + num(r.h);
        }
        case record_line:
            // The code was read as a 4-byte int; stepping back over it lets read_line take the
            // whole record.
            stream->read_pos -= 4;
            return "line to " + num(read_line().x2);
        case record_solid:
        case record_border:
            stream->read_pos -= 4;
            return std::string(c == record_solid ? "solid " : "border ") + num(read_rect(c).w);
        case record_sprite:
            stream->read_pos -= 4;
            return "sprite " + read_sprite().path.bytes;
        case record_label:
            stream->read_pos -= 4;
            return "label " + read_label().text.bytes;
        // An unknown code is shown as its number, and the next record is then read from the bytes
        // that follow it.
        default:
            return "code " + std::to_string(c);
        }
    }
    // When fewer than n bytes remain, sets stream->error instead of copying; drawn and hash then
    // fail on their error check.
    void primitives_bytes(void *out, size_t n)
    {
        if (stream->size - stream->read_pos < n) {
            stream->error = 1;
            return;
        }
        std::memcpy(out, stream->data + stream->read_pos, n);
        stream->read_pos += n;
    }

    // The log lines since the last look.
    std::vector<std::string> logged()
    {
        // log_get_entries hands over the list and freeing it empties the log, so each call answers
        // only what was logged since the last one.
        std::vector<std::string> out;
        log_entry *entries = log_get_entries();
        for (const log_entry *e = entries; e; e = e->next) out.emplace_back(e->message);
        log_free_entries(entries);
        return out;
    }
};

using Lines = std::vector<std::string>;

TEST_F(ShapePackTest, CirclesTakeTheirDefaultsAndAngles)
{
    // With only x, y and radius set, radius_y takes the radius and the circle is full, filled,
    // black, opaque and in blend mode 1.
    EXPECT_EQ(hash("circle", "{ x: 10, y: 20, radius: 5 }"), Lines{"circle 10,20 r5/5 full filled 0,0,0,255 blend 1"});
    EXPECT_EQ(hash("circle", "{ x: 1, y: 2, radius: 5, radius_y: 3, start_angle: 90, filled: false, thickness: 2, "
                             "r: 9, a: 7, blendmode_enum: 2 }"),
              Lines{"circle 1,2 r5/3 90..360 outline 2 9,0,0,7 blend 2"});
    EXPECT_EQ(hash("circle", "{ radius: 5, end_angle: 45 }"), Lines{"circle 0,0 r5/5 0..45 filled 0,0,0,255 blend 1"});
    // Transparent or of no size: nothing, and nothing to say about it.
    EXPECT_EQ(hash("circle", "{ radius: 5, a: 0 }"), Lines{});
    EXPECT_EQ(hash("circle", "{ radius: 0 }"), Lines{});
    EXPECT_EQ(hash("circle", "{ radius: 5, filled: false, thickness: 0 }"), Lines{});
    EXPECT_TRUE(logged().empty());
}

TEST_F(ShapePackTest, PolygonsWriteTheirPointsInOrder)
{
    // Points may be two-element arrays or x/y hashes, and fractional values such as 0.5 are kept.
    EXPECT_EQ(hash("polygon", "{ points: [[0, 0], [10, 0.5], { x: 5, y: 8 }], r: 200 }"),
              Lines{"polygon 0,0 10,0.5 5,8 filled 200,255"});
    EXPECT_EQ(hash("polygon", "{ points: [[0, 0], [10, 0], [10, 10], [0, 10]], filled: false, thickness: 3 }"),
              Lines{"polygon 0,0 10,0 10,10 0,10 outline 3 0,255"});
    // A self-intersecting outline is drawn (as its even-odd fill).
    EXPECT_EQ(hash("polygon", "{ points: [[0, 0], [10, 10], [10, 0], [0, 10]] }").size(), 1u);
}

// Each kind of unusable value draws nothing and is logged once, however often it
// comes; the frame and the game go on.
TEST_F(ShapePackTest, UnusableValuesDrawNothingAndAreLoggedOncePerKind)
{
    // A null logged means no new line is expected. Faults of a kind already reported in an earlier
    // case stay silent, so the order of the cases is part of the test.
    struct Case {
        const char *kind, *ruby, *logged;
    };
    const Case cases[] = {
        {"circle", "{ radius: 0.0 / 0.0 }", "~radius~ was nan"},
        {"circle", "{ radius: 1.0 / 0.0 }", nullptr},  // the same kind: already told
        {"circle", "{ radius: -1 }", nullptr},
        {"circle", "{ radius: '5' }", nullptr},
        {"circle", "{ x: 1 }", nullptr},
        {"circle", "{ radius: 5, start_angle: 0.0 / 0.0 }", "~start_angle~ was nan"},
        {"circle", "{ radius: 5, filled: false, thickness: -2 }", "~thickness~ was -2"},
        {"polygon", "{ points: 5 }", "~points~ was 5"},
        {"polygon", "{ points: [[0, 0], [1, nil], [2, 2]] }", nullptr},
        {"polygon", "{ points: [[0, 0], [1, 1]] }", "encloses nothing"},
        {"polygon", "{ points: [[0, 0], [1, 1], [2, 2], [0, 0]] }", nullptr},
        {"polygon", "{ points: [[3, 3]] * 4 }", nullptr},
        {"polygon", "{ points: Array.new(70_000) { |i| [i, i % 7] } }", "a polygon has at most 65536 points"},
        {"line", "{ x: 0, y: 0, x2: 5, y2: 5, width: 0.0 / 0.0 }", "~width~ must be"},
        {"line", "{ x: 0, y: 0, x2: 5, y2: 5, width: 1.0 / 0.0 }", nullptr},
        {"line", "{ x: 0, y: 0, x2: 5, y2: 5, width: -3 }", nullptr},
        {"line", "{ x: 0, y: 0, x2: 5, y2: 5, cap: :bevel }", "~cap~ is :butt, :square or :round"},
        {"border", "{ x: 0, y: 0, w: 5, h: 5, corner_radius: -1 }", "~corner_radius~ was -1"},
        {"sprite", "{ w: 5, h: 5, clip_rect: { x: 0, y: 0, w: 0, h: 10 } }", "~clip_rect~ needs"},
        {"label", "{ text: 'a', clip_rect: { x: 0, y: 0, w: 10 } }", nullptr},
        {"circle", "{ radius: 5, clip_rect: [0, 0, 10, 0.0 / 0.0] }", nullptr},
    };
    for (const Case &c : cases) {
        const Lines records = hash(c.kind, c.ruby);
        // A refused primitive leaves at most an empty clip pair behind.
        for (const std::string &r : records) {
            // rfind with position 0 tests for a "clip" prefix: a refused primitive inside a
            // clip_rect may still leave its clip begin and end.
            EXPECT_TRUE(r.rfind("clip", 0) == 0) << c.ruby << ": " << r;
        }
        const std::vector<std::string> lines = logged();
        if (c.logged) {
            // Exactly one new line per reported case, carrying both the fault text and the warning
            // marker.
            ASSERT_EQ(lines.size(), 1u) << c.ruby;
            EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("* WARNING:"), std::string::npos);
        } else {
            EXPECT_TRUE(lines.empty()) << c.ruby << ": " << (lines.empty() ? "" : lines[0]);
        }
    }
}

// A line of width 1 without a cap is today's line record; any other width or a
// cap makes the line with a width.
TEST_F(ShapePackTest, LinesWithAWidthOrACap)
{
    // width 1 with no cap stays the plain line record. The expectations show the caps as 0 for the
    // default, 1 for square and 2 for round, and a string cap counts like a symbol. w and h give
    // the end point: 0 + 9 = 9.
    const struct {
        const char *ruby, *record;
    } cases[] = {
        {"{ x: 0, y: 0, x2: 9, y2: 0 }", "line to 9"},
        {"{ x: 0, y: 0, x2: 9, y2: 0, width: 1 }", "line to 9"},
        {"{ x: 0, y: 0, x2: 9, y2: 0, width: 4 }", "thick line 0,0 9,0 width 4 cap 0 a 255"},
        {"{ x: 0, y: 0, w: 9, h: 0, width: 2.5, cap: :round }", "thick line 0,0 9,0 width 2.5 cap 2 a 255"},
        {"{ x: 0, y: 0, x2: 9, y2: 0, cap: 'square' }", "thick line 0,0 9,0 width 1 cap 1 a 255"},
        {"{ x: 0, y: 0, x2: 9, y2: 0, width: 0 }", nullptr},
    };
    for (const auto &c : cases) {
        const Lines got = hash("line", c.ruby);
        EXPECT_EQ(got, c.record ? Lines{c.record} : Lines{}) << c.ruby;
    }
    // The script's last two arguments are the width and the cap; width 6 with :square gives cap 1,
    // and the record's alpha 4 is the eighth argument.
    EXPECT_EQ(drawn("$d.draw_line_3(0, 0, 9, 0, 1, 2, 3, 4, 1, 6, :square)"),
              Lines{"thick line 0,0 9,0 width 6 cap 1 a 4"});
    // nil width and nil cap fall back to the plain line record.
    EXPECT_EQ(drawn("$d.draw_line_3(0, 0, 9, 0, 1, 2, 3, 4, 1, nil, nil)"), Lines{"line to 9"});
}

// A primitive's clip_rect is a clip record before it and the clip's end after it,
// from every reader; none without a clip_rect.
TEST_F(ShapePackTest, ClipRectsWrapTheirPrimitive)
{
    // With no path, the sprite is "pixel".
    const Lines clipped_sprite{"clip 1,2 3x4", "sprite pixel", "clip end"};
    EXPECT_EQ(hash("sprite", "{ w: 5, h: 5, clip_rect: { x: 1, y: 2, w: 3, h: 4 } }"), clipped_sprite);
    // The array form [x, y, w, h] gives the same clip as the hash form.
    EXPECT_EQ(hash("sprite", "{ w: 5, h: 5, clip_rect: [1, 2, 3, 4] }"), clipped_sprite);
    EXPECT_EQ(hash("label", "{ text: 'a', clip_rect: { x: 1, y: 2, w: 3, h: 4 } }"),
              (Lines{"clip 1,2 3x4", "label a", "clip end"}));
    EXPECT_EQ(hash("line", "{ x2: 1, y2: 1, width: 3, clip_rect: { x: 1, y: 2, w: 3, h: 4 } }"),
              (Lines{"clip 1,2 3x4", "thick line 0,0 1,1 width 3 cap 0 a 255", "clip end"}));
    EXPECT_EQ(hash("polygon", "{ points: [[0, 0], [1, 0], [0, 1]], clip_rect: { x: 1, y: 2, w: 3, h: 4 } }"),
              (Lines{"clip 1,2 3x4", "polygon 0,0 1,0 0,1 filled 0,255", "clip end"}));
    EXPECT_EQ(hash("sprite", "{ w: 5, h: 5 }"), Lines{"sprite pixel"});

    // Objects answer clip_rect like any attribute; so do strict entities' variables.
    eval("class Clipped; def w; 5; end; def h; 5; end; def clip_rect; { x: 1, y: 2, w: 3, h: 4 }; end; end");
    // Only size and read_pos are reset here; error is left as it was.
    stream->size = stream->read_pos = 0;
    threadstream_pack_sprite_object(mrb, eval("Clipped.new"));
    Lines got;
    while (!threadstream_eos(stream)) got.push_back(describe(code()));
    EXPECT_EQ(got, clipped_sprite);

    // The drawing fallbacks clip through FFI::Draw: false means draw nothing.
    EXPECT_EQ(drawn("$ok = $d.draw_clip_begin({ x: 1, y: 2, w: 3, h: 4 }); $d.draw_solid(0, 0, 5, 5, 0, 0, 0, 255); "
                    "$d.draw_clip_end"),
              (Lines{"clip 1,2 3x4", "solid 5", "clip end"}));
    // nil asks for no clip and answers true; a negative width answers false.
    EXPECT_EQ(inspect(eval("[$d.draw_clip_begin(nil), $d.draw_clip_begin({ x: 0, y: 0, w: -1, h: 1 })]")),
              "[true, false]");
}

TEST_F(ShapePackTest, RoundedSolidsAndBordersAndShapesThroughFfiDraw)
{
    // The last argument is the corner radius and the eighth, the alpha, is nil, so the solid is
    // drawn.
    EXPECT_EQ(drawn("$d.draw_solid_4(1, 2, 30, 40, 0, 0, 0, nil, 1, 0, 0, 5)"),
              Lines{"rounded solid 1,2 30x40 radius 5"});
    EXPECT_EQ(drawn("$d.draw_border_4(1, 2, 30, 40, 0, 0, 0, nil, 1, 0, 0, 5)"),
              Lines{"rounded border 1,2 30x40 radius 5"});
    // No radius: the plain records, pixel for pixel as before.
    EXPECT_EQ(drawn("$d.draw_solid_4(1, 2, 30, 40, 0, 0, 0, nil, 1, 0, 0, 0)"), Lines{"solid 30"});
    EXPECT_EQ(drawn("$d.draw_border_4(1, 2, 30, 40, 0, 0, 0, nil, 1, 0, 0, nil)"), Lines{"border 30"});
    EXPECT_EQ(drawn("$d.draw_solid_4(1, 2, 30, 40, 0, 0, 0, 0, 1, 0, 0, 5)"), Lines{}) << "the alpha gate";
    EXPECT_EQ(hash("border", "{ x: 1, y: 2, w: 30, h: 40, corner_radius: 6 }"), Lines{"rounded border 1,2 30x40 radius 6"});

    // Ring answers filled with false and has no thickness method; the expectation shows an outline
    // of thickness 1.
    eval("class Ring; def x; 3; end; def y; 4; end; def radius; 9; end; def filled; false; end; end");
    EXPECT_EQ(drawn("$d.draw_circle({ radius: 2 }); $d.draw_circle(Ring.new)"),
              (Lines{"circle 0,0 r2/2 full filled 0,0,0,255 blend 1", "circle 3,4 r9/9 full outline 1 0,0,0,255 blend 1"}));
    EXPECT_EQ(drawn("$d.draw_polygon({ points: [[0, 0], [1, 0], [0, 1]], a: 9 })"), Lines{"polygon 0,0 1,0 0,1 filled 0,9"});
}

}  // namespace
