// The draw iteration: hand-over from the simulation thread, event streams,
// catch-up and redraw modes, top-level records, render targets, screenshots and
// the recovery after a lost render device.
#include "render/render_fixture.h"

#include <cstdio>

#include "render/fontatlas.h"
#include "render/texture.h"

using namespace render_test;

namespace {

class DrawTest : public RenderTest {
protected:
    std::string title() { return SDL_GetWindowTitle(ctx_->window); }
};

// The draw iteration is stepped by hand here, so each step's effect on events, the frame queue and
// the presentation count can be checked in between.
TEST_F(DrawTest, WaitsWhileTheTickIsUnchangedAndDrawsOtherwise)
{
    // One frame is presented first, so the steps below start with a frame already drawn.
    Frame f;
    f.screen([](Frame &) {});
    present(f);

    // A pending user event shows whether a step pumps the event queue: the peek below still finds
    // it only if the step did not.
    SDL_Event ev{};
    ev.type = SDL_USEREVENT;
    SDL_PushEvent(&ev);
    Frame queued;
    queued.screen([](Frame &) {}, {.r = 0, .g = 0, .b = 255});
    // The blue frame is put straight on the frame queue rather than presented, so whichever step
    // takes it is the one under test.
    threadstreamqueue_putitem(ctx_->frame_queue, queued.release());
    // The flag is cleared so that its value afterwards belongs to this step alone.
    SDL_AtomicSet(&atomic_draw_occurred, 0);

    // Same tick: only a 1 ms wait; events stay pending, the frame stays queued.
    EXPECT_EQ(draw_iteration(ctx_), 0);
    // SDL_PEEKEVENT counts without removing, so the event stays for later steps.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_USEREVENT, SDL_USEREVENT), 1);
    EXPECT_EQ(threadstreamqueue_getcount(ctx_->frame_queue), 1);
    EXPECT_EQ(SDL_AtomicGet(&atomic_draw_occurred), 0);

    // In the background it draws anyway.
    SDL_AtomicSet(&sleep_occurred_flag, 1);
    // With the sleep flag set, the step draws even though the tick is unchanged. The flag is
    // cleared again right after, so later steps go back to waiting.
    draw_iteration(ctx_);
    SDL_AtomicSet(&sleep_occurred_flag, 0);
    EXPECT_EQ(threadstreamqueue_getcount(ctx_->frame_queue), 0);
    EXPECT_EQ(SDL_AtomicGet(&atomic_draw_occurred), 1);
    // Blue at (5, 5) shows that the drawn frame was the queued one.
    EXPECT_EQ(capture().at(5, 5), blue);

    // Before the game's first tick the published count stays negative over
    // several steps: each queued frame is drawn, and a redraw happens only while
    // the simulation waits for its first hand-shake.
    SDL_AtomicSet(&atomic_last_completed_global_tick_count, -1);
    // Presentations are counted from here, relative to this snapshot.
    const int presented = ctx_->frames_presented;
    EXPECT_EQ(draw_iteration(ctx_), 0);
    EXPECT_EQ(ctx_->frames_presented, presented);
    // The second step under the negative count presents once and sets the draw flag, although
    // nothing new was queued.
    SDL_AtomicSet(&atomic_draw_occurred, 0);
    draw_iteration(ctx_);
    EXPECT_EQ(ctx_->frames_presented, presented + 1);
    EXPECT_EQ(SDL_AtomicGet(&atomic_draw_occurred), 1);
    // Two frames are queued one step apart, with green 0 and then 255. Each step presents exactly
    // one more frame, and the capture after it shows that frame's background: black, then green.
    for (int i = 0; i < 2; ++i) {
        Frame step;
        step.screen([](Frame &) {}, {.r = 0, .g = 255 * i, .b = 0});
        threadstreamqueue_putitem(ctx_->frame_queue, step.release());
        draw_iteration(ctx_);
        EXPECT_EQ(ctx_->frames_presented, presented + 2 + i);
        EXPECT_EQ(capture().at(5, 5), i ? green : black);
    }
    // With nothing queued, this step presents nothing: the count stays at three above the
    // snapshot.
    draw_iteration(ctx_);
    EXPECT_EQ(ctx_->frames_presented, presented + 3);
}

// Two pushed user events must reach the simulation side as one stream: a size_t count followed by
// the raw SDL_Event bytes, in the order they were pushed.
TEST_F(DrawTest, EventsTravelAsOneRawStreamPerDraw)
{
    while (threadstream *s = threadstreamqueue_getitem(ctx_->event_queue)) threadstream_free(s);
    for (int code : {7, 8}) {
        SDL_Event ev{};
        ev.type = SDL_USEREVENT;
        ev.user.code = code;
        SDL_PushEvent(&ev);
    }
    redraw();
    ASSERT_EQ(threadstreamqueue_getcount(ctx_->event_queue), 1);
    threadstream *s = threadstreamqueue_getitem(ctx_->event_queue);
    // The stream's first value is the number of events: 2.
    ASSERT_EQ(threadstream_unpack_size_t(s), 2u);
    for (int code : {7, 8}) {
        SDL_Event ev;
        // The bounds are checked before each copy, so a short stream fails the test instead of
        // reading past its buffer.
        ASSERT_LE(s->read_pos + sizeof(ev), s->size);
        // The event is copied out with memcpy rather than cast in place, so nothing relies on how
        // the stream's buffer is aligned.
        SDL_memcpy(&ev, s->data + s->read_pos, sizeof(ev));
        s->read_pos += sizeof(ev);
        EXPECT_EQ(ev.type, (uint32_t)SDL_USEREVENT);
        EXPECT_EQ(ev.user.code, code);
    }
    // End of stream right after the second event: nothing else was packed.
    EXPECT_TRUE(threadstream_eos(s));
    threadstream_free(s);

    redraw();  // nothing pending: no empty stream is queued
    EXPECT_EQ(threadstreamqueue_getcount(ctx_->event_queue), 0);
}

// Three frames are handed over together. Only the third is presented, but the first two still run
// their window-title record and their passes into the kept target "acc".
TEST_F(DrawTest, CatchUpAppliesOlderFramesButPresentsOnlyTheNewest)
{
    Frame f1, f2, f3;
    // Passes skipped in catch-up never look their sprites up: a missing file there
    // leaves no warning.
    f1.i(record_set_window_title).str("first").grid().passes(3);
    f1.pass({.target = "acc", .w = 100, .h = 100}).solid({.x = 0, .y = 0, .w = 50, .h = 100}).end_pass();
    f1.pass({.target = "tmp", .w = 10, .h = 10, .transient = 1, .clear = 1});
    f1.sprite({.path = "sprites/transient-only.png"}).end_pass();
    f1.pass({.r = 0, .g = 255, .b = 0}).sprite({.path = "sprites/screen-only.png"}).end_pass();

    f2.grid().passes(2);
    f2.pass({.target = "acc", .w = 100, .h = 100}).solid({.x = 50, .y = 0, .w = 50, .h = 100, .r = 0, .b = 255}).end_pass();
    f2.pass({.r = 0, .g = 0, .b = 255}).end_pass();

    f3.screen([](Frame &fr) { fr.sprite({.path = "acc", .x = 0, .y = 0, .w = 100, .h = 100}); });

    // For the three frames, present is expected to return 2.
    EXPECT_EQ(present({f1.release(), f2.release(), f3.release()}), 2);
    // The title record comes from the first frame, which is never presented.
    EXPECT_EQ(title(), "first");
    const Image img = capture();
    // The target is drawn as a 100x100 sprite in the bottom-left corner, so row 670 lies inside
    // it. Its left half comes from the first frame's solid and its right half from the second's.
    EXPECT_EQ(img.at(25, 670), red);    // drawn into the target by the first frame
    EXPECT_EQ(img.at(75, 670), blue);   // and by the second
    const auto lines = drain_log();
    // The sprites of the skipped transient and screen passes were never looked up, so no
    // missing-file line names them.
    EXPECT_EQ(count_containing(lines, "transient-only.png"), 0);
    EXPECT_EQ(count_containing(lines, "screen-only.png"), 0);
}

// The cursor is hidden and the title set once. Both are then undone by hand, so the redraw's
// effect on each can be seen.
TEST_F(DrawTest, RedrawRepeatsTheFrameWithoutItsOneShotRecords)
{
    Frame f;
    f.i(record_toggle_cursor).i(0).i(record_set_window_title).str("kept");
    f.screen([](Frame &fr) { fr.solid({.x = 0, .y = 0, .w = 10, .h = 10}); });
    present(f);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);

    SDL_ShowCursor(SDL_ENABLE);
    SDL_SetWindowTitle(ctx_->window, "changed");
    EXPECT_EQ(redraw(), 0);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);  // one-shot: not repeated
    // The solid at (0, 0, 10, 10) lies in the bottom-left corner, at row 715, and is drawn in the
    // default red.
    EXPECT_EQ(title(), "kept");                        // window title runs in every mode
    EXPECT_EQ(capture().at(5, 715), red);
}

TEST_F(DrawTest, ScreenIsClearedWithTheRememberedBackground)
{
    // A redraw with no frame received yet clears to opaque black.
    redraw();  // no stream at all yet: opaque black
    EXPECT_EQ(capture().at(5, 5), black);

    Frame f;
    f.screen([](Frame &) {}, {.r = 100, .g = 100, .b = 100});
    present(f);
    Frame no_screen;
    // A frame with no screen pass still clears with the grey remembered from the frame before.
    no_screen.grid();
    present(no_screen);
    EXPECT_EQ(capture().at(5, 5), grey);
}

TEST_F(DrawTest, WindowScaleRecordQuantisesTheScale)
{
    // Each requested scale is paired with the window size that results. A scale of 1.6 gives
    // 1920x1080, that is 1.5 times 1280x720, and 0.2 gives 128x72, that is 0.1 times.
    const std::pair<float, SDL_Point> cases[] = {{1.6f, {1920, 1080}}, {0.2f, {128, 72}}, {1.0f, {1280, 720}}};
    for (const auto &[scale, size] : cases) {
        // The flag is reset for each case, so each scale must cause its own resize.
        SDL_AtomicSet(&atomic_resize_occurred, 0);
        Frame f;
        f.i(record_set_window_scale).f(scale);
        present(f);
        int w = 0, h = 0;
        SDL_GetWindowSize(ctx_->window, &w, &h);
        EXPECT_EQ(w, size.x) << scale;
        EXPECT_EQ(h, size.y) << scale;
        EXPECT_EQ(SDL_AtomicGet(&atomic_resize_occurred), 1);
    }
}

TEST_F(DrawTest, InvalidMouseGrabAndUnknownSystemCursorChangeNothing)
{
    SDL_Cursor *before = SDL_GetCursor();
    Frame f;
    // A grab value of 3 is invalid and "pirate" is not a system cursor. Both records are read and
    // ignored: exactly one log line for the grab, the same cursor, and no relative mouse mode.
    f.i(record_set_mouse_grab).i(3).i(record_set_system_cursor).str("pirate");
    present(f);
    EXPECT_EQ(count_containing(drain_log(), "App tried to set an invalid mouse grab value of 3, ignoring"), 1);
    EXPECT_EQ(SDL_GetCursor(), before);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
}

TEST_F(DrawTest, UnknownCodesStopAtTopLevelAndAreSkippedInsideAPass)
{
    // At top level, each of these codes ends the reading of the frame, so the title record after
    // it never runs and the title stays "before".
    for (int32_t code : {1, 2, 3, 4, 5, 9, 18, 22, -1, 0x7fffffff}) {
        SDL_SetWindowTitle(ctx_->window, "before");
        Frame f;
        f.i(code).i(record_set_window_title).str("after");
        present(f);
        EXPECT_EQ(title(), "before") << code;
    }
    Frame f;
    // Inside a pass, the unknown 42 is skipped and the red solid after it is still drawn.
    f.grid().passes(1).pass().i(42).solid({.x = 0, .y = 0, .w = 10, .h = 10}).end_pass();
    present(f);
    EXPECT_EQ(capture().at(5, 715), red);
}

// The same two frames are drawn into a kept target and into a cleared one. The clear colour is
// fully transparent, so a cleared half shows the white screen beneath the sprite.
TEST_F(DrawTest, KeptTargetsAccumulateClearedOnesStartEmpty)
{
    for (int clear : {0, 1}) {
        SCOPED_TRACE(clear);
        const char *name = clear ? "cleared" : "kept";
        Frame f1, f2;
        f1.grid().passes(1).pass({.r = 0, .g = 0, .b = 0, .a = 0, .target = name, .w = 100, .h = 100, .clear = clear});
        f1.solid({.x = 0, .y = 0, .w = 50, .h = 100}).end_pass();
        present(f1);
        f2.grid().passes(2).pass({.r = 0, .g = 0, .b = 0, .a = 0, .target = name, .w = 100, .h = 100, .clear = clear});
        f2.solid({.x = 50, .y = 0, .w = 50, .h = 100, .r = 0, .b = 255}).end_pass();
        f2.pass().sprite({.path = name, .x = 0, .y = 0, .w = 100, .h = 100}).end_pass();
        present(f2);
        const Image img = capture();
        // In the kept target, the first frame's red left half survives the second frame. In the
        // cleared one, it is gone.
        EXPECT_EQ(img.at(25, 670), clear ? white : red);
        EXPECT_EQ(img.at(75, 670), blue);
    }
}

// The same non-transient target drawn in three frames in a row gives one warning, and that warning
// names the target.
TEST_F(DrawTest, NonTransientTargetInConsecutiveFramesWarnsOnce)
{
    auto frame = [&](const char *name, int transient) {
        Frame f;
        f.grid().passes(1).pass({.target = name, .w = 10, .h = 10, .transient = transient}).end_pass();
        present(f);
    };
    for (int i = 0; i < 3; ++i) frame("kept", 0);
    auto lines = drain_log();
    EXPECT_EQ(count_containing(lines, "* WARNING: You are rendering to a non-transient render target multiple"), 1);
    EXPECT_EQ(count_containing(lines, "transient ~outputs[:kept].transient!"), 1);
    EXPECT_EQ(count_containing(lines, "Render target's name: 'kept'"), 1);

    // "pixel" is exempt, and transient targets are never read back.
    for (int i = 0; i < 3; ++i) frame("pixel", 0);
    // A transient target gives no warning however often it is drawn.
    for (int i = 0; i < 3; ++i) frame("passing", 1);
    EXPECT_EQ(count_containing(drain_log(), "non-transient render target"), 0);
}

TEST_F(DrawTest, TargetNameReusedWithAnotherSizeIsRemade)
{
    Frame f1, f2;
    f1.grid().passes(1).pass({.target = "rt", .w = 100, .h = 100, .transient = 1, .clear = 1});
    f1.solid({.x = 0, .y = 0, .w = 100, .h = 100}).end_pass();
    present(f1);
    // The second frame reuses "rt" at 200x50 and only clears it to blue. The screen pass then
    // shows it at that size.
    f2.grid().passes(2).pass({.r = 0, .g = 0, .b = 255, .target = "rt", .w = 200, .h = 50, .transient = 1, .clear = 1});
    f2.end_pass().pass().sprite({.path = "rt", .x = 0, .y = 0, .w = 200, .h = 50}).end_pass();
    present(f2);
    texture_entry_info info{};
    // The texture entry reports the new size, so the old 100x100 texture was replaced.
    ASSERT_TRUE(texture_entry_query(ctx_, "rt", &info));
    EXPECT_EQ(info.width, 200);
    EXPECT_EQ(info.height, 50);
    // Column 150 lies beyond the old 100-pixel width, so blue there needs the remade 200-wide
    // target.
    EXPECT_EQ(capture().at(150, 690), blue);
}

TEST_F(DrawTest, ScreenshotAppliesTheColourKeyAndIsNotRetakenOnRedraw)
{
    struct Case { int tolerance; int near_magenta_alpha; };
    // Each case gives a tolerance and the alpha expected for the near-magenta square (250, 5,
    // 250). That square is 5 per channel off the magenta key: it is kept at tolerance 0 and keyed
    // out at tolerance 10.
    for (const Case c : {Case{0, 255}, Case{10, 0}}) {
        SCOPED_TRACE(c.tolerance);
        const std::string path = "shots/s" + std::to_string(c.tolerance) + ".png";
        Frame f;
        f.grid().passes(2, 1);
        f.pass().end_pass();
        // The screen pass clears to magenta, the key colour. Its two squares are white and
        // near-magenta.
        f.pass({.r = 255, .g = 0, .b = 255})
            .solid({.x = 100, .y = 100, .w = 50, .h = 50, .r = 255, .g = 255, .b = 255})
            .solid({.x = 200, .y = 100, .w = 50, .h = 50, .r = 250, .g = 5, .b = 250})
            .end_pass();
        // The screenshot record gives the path, the rectangle (0, 0, 400, 400), the tolerance and
        // then the colour-key fields.
        f.i(record_screenshot).str(path.c_str()).f(0).f(0).f(400).f(400).i(c.tolerance).i(255).i(0).i(255).i(0);
        present(f);
        int w = 0, h = 0;
        uint8_t *px = load_image(path.c_str(), &w, &h);
        ASSERT_NE(px, nullptr) << path;
        EXPECT_EQ(w, 400);
        EXPECT_EQ(h, 400);
        auto at = [&](int x, int y) { const uint8_t *p = px + (y * w + x) * 4; return RGBA{p[0], p[1], p[2], p[3]}; };
        // The background matches the key exactly, so it turns transparent while keeping its
        // colour.
        EXPECT_EQ(at(10, 10), (RGBA{255, 0, 255, 0}));
        // Image rows run from the top: the white solid at y 100 to 150 from the bottom lands in
        // rows 250 to 299.
        EXPECT_EQ(at(120, 270), white);
        EXPECT_EQ(at(220, 270).a, c.near_magenta_alpha);
        free_image(px);

        // After the file is deleted, a redraw does not write it again.
        ASSERT_EQ(std::remove(dir_.file(path).c_str()), 0);
        redraw();
        EXPECT_FALSE(kvn_test::os_file_exists(dir_.file(path)));
    }
}

TEST_F(DrawTest, ScreenshotPathCannotLeaveTheGameDirectory)
{
    Frame f;
    f.grid().passes(1, 1).pass().end_pass();
    // A path that climbs out with ".." is refused. An absolute path ends up under the game
    // directory, with its leading slash dropped.
    f.i(record_screenshot).str("../escaped.png").f(0).f(0).f(10).f(10).i(0).i(0).i(0).i(0).i(255);
    f.i(record_screenshot).str("/abs/inside.png").f(0).f(0).f(10).f(10).i(0).i(0).i(0).i(0).i(255);
    present(f);
    EXPECT_FALSE(kvn_test::os_file_exists(dir_.path() + "/../escaped.png"));
    EXPECT_TRUE(kvn_test::os_file_exists(dir_.file("abs/inside.png")));
}

// After each kind of reset, an uploaded pixel array, a kept target's contents, a file sprite, the
// missing-sprite checkerboard and the fallback font must all come back.
TEST_F(DrawTest, DeviceResetRebuildsTexturesTargetsAndFonts)
{
    // The 8x8 green array is uploaded under the name "pa", then a kept target "kt" is filled red.
    const auto px = solid_pixels(8, 8, green);
    Frame f1;
    f1.i(record_upload_pixel_array).str("pa").i(8).i(8);
    threadstream_pack_buffer(f1.stream(), px.data(), (uint32_t)px.size());
    f1.grid().passes(2).pass({.r = 0, .g = 0, .b = 0, .a = 0, .target = "kt", .w = 50, .h = 50, .clear = 1});
    f1.solid({.x = 0, .y = 0, .w = 50, .h = 50}).end_pass();
    f1.pass().sprite({.path = "sprites/quad.png", .x = 300, .y = 300}).end_pass();
    present(f1);

    // The old font pointer is kept to show later that the font was built again.
    fontatlas *old_font = ctx_->fallback_font;
    for (SDL_EventType type : {SDL_RENDER_DEVICE_RESET, SDL_RENDER_TARGETS_RESET}) {
        SCOPED_TRACE(type);
        SDL_Event ev{};
        ev.type = type;
        SDL_PushEvent(&ev);
        // The target's pass now neither clears nor draws: what shows is its saved copy.
        Frame f2;
        f2.grid().passes(2).pass({.target = "kt", .w = 50, .h = 50}).end_pass();
        f2.pass()
            .sprite({.path = "pa", .x = 0, .y = 0, .w = 50, .h = 50})
            .sprite({.path = "kt", .x = 100, .y = 0, .w = 50, .h = 50})
            .sprite({.path = "sprites/quad.png", .x = 300, .y = 300})
            .sprite({.path = "sprites/nope.png", .x = 500, .y = 0, .w = 256, .h = 256})
            .label({.x = 800, .y = 100, .text = "still here"})
            .end_pass();
        present(f2);
        const Image img = capture();
        // "pa" is drawn at x 0 to 50 from the bottom, so green there means the array was uploaded
        // again.
        EXPECT_EQ(img.at(25, 695), green);
        // "kt" is drawn at x 100 to 150. Red there can only come from its restored contents, since
        // this frame draws nothing into it.
        EXPECT_EQ(img.at(125, 695), red);
        EXPECT_EQ(img.at(310, 366), red);
        EXPECT_EQ(img.at(500, 464), red);  // the checkerboard's edge
        EXPECT_NE(img.extent(white).w, -1);
        // Each reset logs a recovery.
        EXPECT_NE(count_containing(drain_log(), "Recovering..."), 0);
    }
    // A different pointer shows that the fallback font was rebuilt.
    EXPECT_NE(ctx_->fallback_font, old_font);
}

// The screen pass of a letterboxed game opens with an opaque solid over the game
// area; where that covers the whole window the renderer clears in its colour
// instead of drawing it. The pixels must be those of clearing and then drawing.
TEST_F(DrawTest, OpeningSolidOverTheScreenGivesTheSamePixelsAsDrawingIt)
{
    // The screen pass clears to black, so a translucent or additive opening solid must combine
    // with black, as it would if drawn over the cleared screen.
    const Pass black_pass{.r = 0, .g = 0, .b = 0};
    struct Case {
        const char *name;
        Rect solid;
        int window_w, window_h;
        RGBA centre, corner;  // expected at the window's centre and top-left pixel
    };
    const Case cases[] = {
        {"opaque over everything", {.w = 1280, .h = 720, .r = 10, .g = 20, .b = 30}, 1280, 720,
         {10, 20, 30, 255}, {10, 20, 30, 255}},
        {"unblended over everything", {.w = 1280, .h = 720, .r = 10, .g = 20, .b = 30, .blend = 0}, 1280, 720,
         {10, 20, 30, 255}, {10, 20, 30, 255}},
        {"translucent blends with the clear", {.w = 1280, .h = 720, .r = 255, .g = 255, .b = 255, .a = 128}, 1280,
         720, {128, 128, 128, 255}, {128, 128, 128, 255}},
        {"additive adds to the clear", {.w = 1280, .h = 720, .r = 100, .g = 0, .b = 0, .blend = 2}, 1280, 720,
         {100, 0, 0, 255}, {100, 0, 0, 255}},
        {"short of the left edge", {.x = 1, .w = 1279, .h = 720, .r = 10, .g = 20, .b = 30}, 1280, 720,
         {10, 20, 30, 255}, black},
        {"taller window keeps the bars black", {.w = 1280, .h = 720, .r = 10, .g = 20, .b = 30}, 1280, 900,
         {10, 20, 30, 255}, black},
    };
    // Each case opens the screen pass with its solid and then draws a small red solid.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resize(c.window_w, c.window_h);
        Frame f;
        f.screen([&](Frame &fr) { fr.solid(c.solid).solid({.x = 600, .y = 300, .w = 10, .h = 10}); }, black_pass);
        present(f);
        const Image img = capture();
        // In a taller window the game area is centred: at 900 rows, the bar above it is (900 -
        // 720) / 2 = 90 rows.
        const int bar = (c.window_h - 720) / 2;
        EXPECT_TRUE(near(img.at(300, 300 + bar), c.centre, 1)) << img.at(300, 300 + bar);
        // The top-left pixel lies in the bar or in the uncovered column, where it stays black,
        // unless the solid covers the whole window.
        EXPECT_TRUE(near(img.at(0, 0), c.corner, 1)) << img.at(0, 0);
        // What follows the opening solid is still drawn on top of it.
        EXPECT_EQ(img.at(605, 415 + bar), red);
    }
}

}  // namespace
