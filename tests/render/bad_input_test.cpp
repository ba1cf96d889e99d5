// Frame streams no writer should produce: cut short anywhere, absurd numbers in
// every field, lying counts. None may crash, and the renderer must draw a good
// frame correctly afterwards.
#include "render/render_fixture.h"

#include <climits>
#include <cmath>
#include <functional>

#include "render/texture.h"

using namespace render_test;

namespace {

// Fixture for malformed frame streams; its helpers build one frame holding every record kind and
// check that a plain frame still draws correctly after the bad ones.
class BadInputTest : public RenderTest {
protected:
    // A small window keeps the many frames cheap; the game is scaled by 0.5.
    void configure() override { window_w_ = 640; window_h_ = 360; }

    // A good frame must still come out right: the screen target, the logical size
    // and the grid were left sane.
    void expect_recovers()
    {
        // With the game scaled by 0.5 and y rising from the bottom, the 100x50 solid covers pixels
        // x 0..49 and rows 335..359. The three probes land inside it, just right of it, and just
        // above it.
        Frame f;
        f.screen([](Frame &fr) { fr.solid({.x = 0, .y = 0, .w = 100, .h = 50}); });
        present(f);
        const Image img = capture();
        EXPECT_EQ(img.at(25, 350), red);
        EXPECT_EQ(img.at(75, 350), white);
        EXPECT_EQ(img.at(25, 330), white);
    }

    // One frame holding every record kind the draw iteration reads.
    void write_everything(Frame &f)
    {
        // A 2x2 green image, uploaded below as pixel array "pa" and drawn by the third pass.
        const auto px = solid_pixels(2, 2, green);
        f.i(record_nop).i(record_set_window_title).str("all").i(record_toggle_cursor).i(1);
        f.i(record_set_window_scale).f(0.5f).i(record_set_mouse_grab).i(0);
        f.i(record_set_cursor).str("sprites/quad.png").i(0).i(0).i(record_set_system_cursor).str("arrow");
        f.i(record_upload_pixel_array).str("pa").i(2).i(2);
        // The raw pixel bytes follow the name, width and height words of the upload record.
        threadstream_pack_buffer(f.stream(), px.data(), (uint32_t)px.size());
        f.i(record_unload_sprite).str("sprites/white.png");
        // One a11y entry with two null strings, so the cut test also stops inside absent-string
        // fields.
        f.i(record_a11ys).i(1).str("id").str(nullptr).str("button").str(nullptr).f(1).f(2).f(3).f(4);
        f.grid().passes(3, 1);
        // The first pass renders into target "rt", which the second pass then draws as a sprite. A
        // cut between them leaves the target half-made.
        f.pass({.target = "rt", .w = 64, .h = 64}).solid({.x = 1, .y = 1}).border({.x = 2, .y = 2}).end_pass();
        f.pass().sprite({.path = "rt"}).label({.x = 5, .y = 300}).line({.x2 = 100, .y2 = 100});
        const float pts[6] = {0, 0, 10, 0, 0, 10}, src[6] = {0, 0, 1, 0, 0, 1};
        f.triangle(pts, white, "sprites/white.png", src).end_pass();
        f.pass().sprite({.path = "pa"}).end_pass();
        // The screenshot record comes last, so only the longest cuts reach it.
        f.i(record_screenshot).str("shots/cut.png").f(0).f(0).f(8).f(8).i(0).i(0).i(0).i(0).i(255);
    }
};

TEST_F(BadInputTest, StreamsCutAtEveryLength)
{
    Frame whole;
    write_everything(whole);
    threadstream *full = whole.stream();
    // Every length is tried up to 16 bytes, then every fifth: 0..16, 21, 26, and so on. This cuts
    // inside headers and the first records one byte at a time.
    for (uint64_t cut = 0; cut <= full->size; cut += cut < 16 ? 1 : 5) {
        threadstream *s = threadstream_allocate();
        threadstream_claim_space(s, cut);
        SDL_memcpy(s->data, full->data, cut);
        s->size = cut;
        present({s});
        redraw();  // the kept stream stops at the same place again
    }
    expect_recovers();
}

// Every 4-byte field of each primitive record replaced in turn by an absurd value.
TEST_F(BadInputTest, AbsurdValuesInEveryPrimitiveField)
{
    // Seven floats and three ints make the ten variants of the inner loop.
    const float floats[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 3e9f, -0.0f};
    const int32_t ints[] = {INT_MIN, INT_MAX, -1};

    struct Kind { const char *name; std::function<void(Frame &)> write; };
    const float pts[6] = {0, 0, 100, 0, 0, 100}, src[6] = {0, 0, 8, 0, 0, 8};
    const Kind kinds[] = {
        {"solid", [](Frame &f) { f.solid({.x = 10, .y = 10, .w = 50, .h = 50}); }},
        {"border", [](Frame &f) { f.border({.x = 10, .y = 10, .w = 50, .h = 50}); }},
        {"sprite", [](Frame &f) { f.sprite({.x = 10, .y = 10}); }},
        {"label", [](Frame &f) { f.label({.x = 10, .y = 300, .text = "Wide label"}); }},
        {"line", [](Frame &f) { f.line({.x = 10, .y = 10, .x2 = 300, .y2 = 300}); }},
        {"triangle", [&](Frame &f) { f.triangle(pts, red, "sprites/white.png", src); }},
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Find the record's words by writing it once.
        Frame probe;
        // The probe gets the same grid and pass prefix as the real frames, so the offsets it finds
        // match theirs.
        probe.grid().passes(1).pass();
        const uint64_t start = probe.stream()->size;
        kind.write(probe);
        const uint64_t end = probe.stream()->size;
        // Starts one word past the record start, so only the words after the record's first word
        // are replaced. With start 100 and end 120, words 104, 108, 112 and 116 are tried.
        for (uint64_t at = start + 4; at < end; at += 4) {
            for (int variant = 0; variant < 10; ++variant) {
                // Each variant builds a new frame, so exactly one word is corrupt at a time.
                Frame f;
                f.grid().passes(1).pass();
                kind.write(f);
                uint8_t *word = f.stream()->data + at;
                // Variants 0–6 take floats[variant]; 7–9 take ints[variant - 7].
                if (variant < 7) SDL_memcpy(word, &floats[variant], 4);
                else SDL_memcpy(word, &ints[variant - 7], 4);
                // The pass is closed after the corrupted word, so the rest of the stream stays
                // well formed.
                f.end_pass();
                present(f);
            }
        }
    }
    expect_recovers();
}

TEST_F(BadInputTest, LyingCountsAndSizes)
{
    struct Case { const char *name; std::function<void(Frame &)> write; };
    const Case cases[] = {
        {"huge pass count", [](Frame &f) { f.grid().passes(INT_MAX).pass().end_pass(); }},
        {"negative pass count", [](Frame &f) { f.grid().passes(-5).pass().end_pass(); }},
        {"target of negative size", [](Frame &f) { f.grid().passes(1).pass({.target = "neg", .w = -10, .h = -10}).solid({}).end_pass(); }},
        {"target of huge size", [](Frame &f) { f.grid().passes(1).pass({.target = "big", .w = INT_MAX, .h = INT_MAX}).solid({}).end_pass(); }},
        {"target of zero size", [](Frame &f) { f.grid().passes(1).pass({.target = "zero", .w = 0, .h = 0}).solid({}).end_pass(); }},
        {"grid at NaN", [](Frame &f) { f.grid(NAN, INFINITY).passes(1).pass().solid({}).end_pass(); }},
        {"huge a11y count", [](Frame &f) { f.i(record_a11ys).i(INT_MAX).str("x"); }},
        {"pixel array of huge size", [](Frame &f) { f.i(record_upload_pixel_array).str("p").i(INT_MAX).i(INT_MAX).str("abcd"); }},
        {"string length past the end", [](Frame &f) { f.i(record_set_window_title).i(1000000).i(0); }},
        {"screenshot of absurd region", [](Frame &f) {
             // A pass is drawn first, so the screenshots have a frame to read from.
             f.grid().passes(1, 1).pass().end_pass();
             // The NaN and infinite region must write no file (checked below). The next screenshot
             // mixes an oversized region with an INT_MAX field.
             f.i(record_screenshot).str("shots/x.png").f(NAN).f(1e30f).f(-1e30f).f(INFINITY).i(0).i(0).i(0).i(0).i(0);
             f.i(record_screenshot).str("shots/y.png").f(-500).f(-500).f(5000).f(5000).i(INT_MAX).i(0).i(0).i(0).i(0);
             // Far below the screen: its corner is past INT_MAX pixels, where
             // clipping in int arithmetic overflowed and read before the canvas.
             f.i(record_screenshot).str("shots/far.png").f(0).f(-1e12f).f(100).f(100).i(0).i(0).i(0).i(0).i(255);
         }},
        {"window scale NaN", [](Frame &f) { f.i(record_set_window_scale).f(NAN); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        c.write(f);
        present(f);
        // Each case is drawn a second time from the kept frame.
        redraw();
    }
    // A region with NaN in it yields no file, while a finite region entirely off screen still
    // writes one.
    EXPECT_FALSE(kvn_test::os_file_exists(dir_.file("shots/x.png")));
    EXPECT_TRUE(kvn_test::os_file_exists(dir_.file("shots/far.png"))) << "a region off the screen is transparent";
    // Restores the 640x360 window that the pixel positions in the recovery check assume.
    resize(640, 360);
    expect_recovers();
}

TEST_F(BadInputTest, ShortHeaderDrawsNothingButStaysSafe)
{
    // Sizes of none, part of one word, one word, and part of a second word.
    for (uint64_t size : {0u, 3u, 4u, 7u}) {
        threadstream *s = threadstream_allocate();
        // Eight zeroed bytes are claimed whatever the size, so the buffer behind any stated length
        // is at least 8 bytes of zeros.
        threadstream_claim_space(s, 8);
        SDL_memset(s->data, 0, 8);
        s->size = size;
        present({s});
    }
    expect_recovers();
}

}  // namespace
