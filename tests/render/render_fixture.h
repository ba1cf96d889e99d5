// Shared fixture of the renderer's pixel tests: a real SDL window (offscreen video
// driver, software renderer) with a render context over a temporary game
// directory mounted in PhysicsFS, a frame-stream writer that packs records with
// the threadstream functions, and pixel read-back of the presented frame.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>
#include <physfs.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/metadata.h"
#include "common/flags.h"
#include "log/log.h"
#include "render/draw.h"
#include "render/image.h"
#include "render/render_context.h"
#include "render/renderer_cvars.h"
#include "stream/records.h"
#include "stream/threadstream.h"
#include "support/fs_fixture.h"

namespace render_test {

// Ints rather than bytes, so the -1 sentinel from Image::at fits alongside 0..255 channels.
struct RGBA {
    int r, g, b, a;
    bool operator==(const RGBA &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

inline std::ostream &operator<<(std::ostream &os, const RGBA &c)
{
    return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

constexpr RGBA red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255},
    black{0, 0, 0, 255}, grey{100, 100, 100, 255}, magenta{255, 0, 255, 255};

// Within tol on every colour channel (alpha ignored: the window has none).
inline bool near(const RGBA &a, const RGBA &b, int tol = 2)
{
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // RGBA rows, top first
    RGBA at(int x, int y) const
    {
        // An out-of-range read returns -1 in every channel, which equals no real colour.
        if (x < 0 || y < 0 || x >= w || y >= h) return {-1, -1, -1, -1};
        // px is row-major with 4 bytes per pixel, so pixel (x, y) starts at (y * w + x) * 4.
        const uint8_t *p = &px[((size_t)y * w + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    // Bounding box of the pixels that differ from bg: {left, top, right, bottom}
    // (inclusive), or all -1 when none do.
    SDL_Rect extent(const RGBA &bg, int tol = 40) const
    {
        // Starting left and top past the image and right and bottom at -1 makes the first
        // differing pixel set all four.
        int l = w, t = h, r = -1, b = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (!near(at(x, y), bg, tol)) {
                    l = std::min(l, x); r = std::max(r, x); t = std::min(t, y); b = std::max(b, y);
                }
        // r is still -1 only when no pixel differed.
        if (r < 0) return {-1, -1, -1, -1};
        return {l, t, r, b};
    }
};

// Frame stream writer: every method appends one record as the packers would.
struct Rect {
    // The defaults draw a 10 x 10 opaque red rect with blend mode 1.
    float x = 0, y = 0, w = 10, h = 10;
    int r = 255, g = 0, b = 0, a = 255, blend = 1;
    float anchor_x = 0, anchor_y = 0;
};

struct Sprite {
    const char *path = "sprites/quad.png";
    float x = 0, y = 0, w = 64, h = 64, angle = 0;
    int r = 255, g = 255, b = 255, a = 255;
    float tile_x = 0, tile_y = 0, tile_w = -1, tile_h = -1;
    float source_x = 0, source_y = 0, source_w = -1, source_h = -1;
    int flip_h = 0, flip_v = 0;
    float angle_anchor_x = 0.5f, angle_anchor_y = 0.5f;
    int blend = 1, texture_scale = 100;
    float anchor_x = 0, anchor_y = 0;
};

struct Label {
    float x = 0, y = 0;
    const char *text = "Hello";
    const char *font = nullptr;
    float size_enum = 0;
    int alignment = 0, r = 0, g = 0, b = 0, a = 255, valign = 2, blend = 1;
    float size_px = -1;
    int has_anchor_x = 0;
    float anchor_x = 0;
    int has_anchor_y = 0;
    float anchor_y = 0;
};

struct Line {
    float x = 0, y = 0, x2 = 10, y2 = 10;
    int r = 255, g = 0, b = 0, a = 255, blend = 1;
};

// The default pass clears to opaque white at 1280 x 720.
struct Pass {
    int r = 255, g = 255, b = 255, a = 255;
    const char *target = nullptr;
    int w = 1280, h = 720, transient = 0, clear = 0;
};

class Frame {
public:
    // Every frame stream starts with a 0 and then frame_header_marker, before any record.
    Frame() : s_(threadstream_allocate())
    {
        threadstream_pack_int(s_, 0);
        threadstream_pack_int(s_, frame_header_marker);
    }
    // After release() the stream belongs to whoever took it, so only an unreleased stream is freed
    // here.
    ~Frame() { if (s_) threadstream_free(s_); }
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    threadstream *release() { threadstream *s = s_; s_ = nullptr; return s; }
    threadstream *stream() { return s_; }

    Frame &i(int32_t v) { threadstream_pack_int(s_, v); return *this; }
    Frame &f(float v) { threadstream_pack_float(s_, v); return *this; }
    Frame &str(const char *v) { threadstream_pack_string(s_, v); return *this; }

    // The default origin (0, 720) is the window's bottom-left, which is what makes the rect tests'
    // y axis point up.
    Frame &grid(float ox = 0, float oy = 720) { return i(record_set_grid).f(ox).f(oy).i(1); }
    Frame &passes(int count, int screenshot = 0) { return i(record_passes).i(count).i(screenshot); }
    Frame &pass(const Pass &p = {})
    {
        // Fields are packed in the order the reader takes them; a null target is packed as it
        // stands.
        return i(p.r).i(p.g).i(p.b).i(p.a).str(p.target).i(p.w).i(p.h).i(p.transient).i(p.clear);
    }
    Frame &end_pass() { return i(record_end_pass); }

    Frame &solid(const Rect &q, int32_t code = record_solid)
    {
        // The field order, including the 0 float after y, must match the reader exactly, since
        // nothing in the stream marks field boundaries.
        return i(code).f(q.x).f(q.y).f(0).f(q.w).f(q.h).i(q.r).i(q.g).i(q.b).i(q.a).i(q.blend).f(q.anchor_x).f(q.anchor_y);
    }
    // A border has the same layout as a solid and differs only in its record code.
    Frame &border(const Rect &q) { return solid(q, record_border); }
    Frame &sprite(const Sprite &q)
    {
        i(record_sprite).str(q.path).f(q.x).f(q.y).f(0).f(q.w).f(q.h).f(0).f(0).f(q.angle);
        i(q.r).i(q.g).i(q.b).i(q.a).f(q.tile_x).f(q.tile_y).f(q.tile_w).f(q.tile_h);
        f(q.source_x).f(q.source_y).f(q.source_w).f(q.source_h).i(q.flip_h).i(q.flip_v);
        return f(q.angle_anchor_x).f(q.angle_anchor_y).i(q.blend).i(q.texture_scale).f(q.anchor_x).f(q.anchor_y);
    }
    Frame &label(const Label &q)
    {
        i(record_label).f(q.x).f(q.y).f(0).str(q.text).str(q.font).f(q.size_enum).i(q.alignment);
        i(q.r).i(q.g).i(q.b).i(q.a).i(q.valign).i(q.blend).f(q.size_px);
        return i(q.has_anchor_x).f(q.anchor_x).i(q.has_anchor_y).f(q.anchor_y);
    }
    Frame &line(const Line &q)
    {
        return i(record_line).f(q.x).f(q.y).f(0).f(q.x2).f(q.y2).i(q.r).i(q.g).i(q.b).i(q.a).i(q.blend);
    }
    Frame &triangle(const float pts[6], const RGBA &c, const char *path, const float src[6], int blend = 1)
    {
        // Each point is packed as x, y and a 0 float.
        i(record_triangle).f(pts[0]).f(pts[1]).f(0).f(pts[2]).f(pts[3]).f(0).f(pts[4]).f(pts[5]).f(0);
        i(c.r).i(c.g).i(c.b).i(c.a).str(path);
        for (int k = 0; k < 6; ++k) f(src[k]);
        // The last int is always 100 here.
        return i(blend).i(100);
    }
    // A camera over the world primitives after it (no x or y given: the pass's
    // centre), and its end.
    Frame &camera(float x, float y, float zoom, float angle = 0, int flags = camera_active | camera_has_x | camera_has_y)
    {
        // The default flags give an explicit x and y; leaving camera_has_x or camera_has_y out of
        // flags lets the pass's centre stand in.
        return i(record_camera).i(flags).f(x).f(y).f(zoom).f(angle);
    }
    // Flags 0 with zoom 1 ends the camera.
    Frame &camera_end() { return i(record_camera).i(0).f(0).f(0).f(1).f(0); }
    Frame &clip(int32_t scope, float x, float y, float w, float h)
    {
        // The int after scope is 1 to start a clip; clip_end sends 0 with a zero rect.
        return i(record_clip).i(scope).i(1).f(x).f(y).f(w).f(h);
    }
    Frame &clip_end(int32_t scope) { return i(record_clip).i(scope).i(0).f(0).f(0).f(0).f(0); }
    // These records are packed as the raw bytes of the struct, so the struct layout must match
    // what the reader expects.
    Frame &circle(const circle_record &c) { return i(record_circle).bytes(&c, sizeof c); }
    Frame &polygon(const polygon_record &p, const std::vector<SDL_FPoint> &points)
    {
        // The points follow the header struct as x, y float pairs.
        i(record_polygon).bytes(&p, sizeof p);
        for (const SDL_FPoint &q : points) f(q.x).f(q.y);
        return *this;
    }
    Frame &thick_line(const thick_line_record &l) { return i(record_thick_line).bytes(&l, sizeof l); }
    Frame &rounded(const rounded_rect_record &r) { return i(record_rounded_rect).bytes(&r, sizeof r); }
    Frame &bytes(const void *p, size_t n) { threadstream_pack_bytes(s_, p, n); return *this; }

    // A whole frame: the grid, one white screen pass with the body's records.
    template <typename Body>
    Frame &screen(Body body, const Pass &p = {})
    {
        // Grid first, so the pass's records are drawn (see NothingIsDrawnBeforeTheFirstGrid);
        // end_pass closes the only pass.
        grid().passes(1).pass(p);
        body(*this);
        return end_pass();
    }

private:
    // s_ becomes null once release() has handed the stream on.
    threadstream *s_;
};

// 64 x 64 test texture in four 32 x 32 quadrants (image rows top first):
// top-left red, top-right green, bottom-left blue, bottom-right white.
inline std::vector<uint8_t> quad_pixels()
{
    std::vector<uint8_t> px(64 * 64 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // y < 32 is the top half because image rows are stored top first.
            RGBA c = y < 32 ? (x < 32 ? red : green) : (x < 32 ? blue : white);
            uint8_t *p = &px[(y * 64 + x) * 4];
            p[0] = (uint8_t)c.r; p[1] = (uint8_t)c.g; p[2] = (uint8_t)c.b; p[3] = 255;
        }
    return px;
}

inline std::vector<uint8_t> solid_pixels(int w, int h, const RGBA &c)
{
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (size_t k = 0; k < px.size(); k += 4) {
        px[k] = (uint8_t)c.r; px[k + 1] = (uint8_t)c.g; px[k + 2] = (uint8_t)c.b; px[k + 3] = (uint8_t)c.a;
    }
    return px;
}

inline std::string png_bytes(const std::vector<uint8_t> &px, int w, int h)
{
    size_t size = 0;
    // An empty string comes back when encoding fails.
    uint8_t *png = encode_png(px.data(), w, h, 0, 0, &size);
    std::string out(png ? (const char *)png : "", png ? size : 0);
    SDL_free(png);
    return out;
}

class RenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // These must be set before SDL_InitSubSystem reads them, so they are set once here for the
        // whole suite.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        // The window surface stays a plain offscreen buffer (no GL texture behind it).
        setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // SDL's session-bus probe leaks inside libdbus; the tests need no bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        ASSERT_TRUE(threadstream_init());
        log_init();
    }

    void SetUp() override
    {
        // The metadata cvars are global and configure() may change them, so they are saved here
        // and restored in TearDown.
        saved_hd_ = cvar_game_metadata_hd;
        saved_letterbox_ = cvar_game_metadata_hd_letterbox;
        saved_max_ = cvar_game_metadata_hd_max_scale;
        saved_allscreen_ = cvar_game_metadata_allscreen;
        cvar_renderer_vsync = 0;
        cvar_renderer_start_headless = 1;
        cvar_renderer_background_sleep = 0;
        // configure() runs before the context is made because the context reads the metadata cvars
        // and window size when it is created.
        configure();

        // The font comes from the system font directory; without it the test stops here.
        std::string font = kvn_test::read_os_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        ASSERT_FALSE(font.empty()) << "the DejaVu Sans font is needed";
        dir_.write("font.ttf", font);
        dir_.write("sprites/quad.png", png_bytes(quad_pixels(), 64, 64));
        dir_.write("sprites/white.png", png_bytes(solid_pixels(8, 8, white), 8, 8));
        physfs_ = std::make_unique<kvn_test::PhysfsSession>(std::vector<std::string>{dir_.path()}, dir_.path());
        ASSERT_TRUE(physfs_->ok()) << physfs_->error();

        // development_ is passed as the context's first argument, and subclasses may set it before
        // SetUp reaches this line.
        ctx_ = render_context_new(development_, 0);
        ASSERT_NE(ctx_, nullptr) << SDL_GetError();
        draw_init(ctx_, dir_.path().c_str());
        // Applies the window size chosen in configure().
        resize(window_w_, window_h_);
        tick_ = 0;
        // Drops the messages from setup so each test's drain_log() sees only its own.
        drain_log();
    }

    void TearDown() override
    {
        // The context is deleted before the PhysicsFS session goes, while its mount still exists.
        render_context_delete(ctx_);
        ctx_ = nullptr;
        physfs_.reset();
        drain_log();
        cvar_game_metadata_hd = saved_hd_;
        cvar_game_metadata_hd_letterbox = saved_letterbox_;
        cvar_game_metadata_hd_max_scale = saved_max_;
        cvar_game_metadata_allscreen = saved_allscreen_;
        // The global tick counter goes back to -1 so the next test's ticks, counted from 0 again,
        // are still new.
        SDL_AtomicSet(&sleep_occurred_flag, 0);
        SDL_AtomicSet(&atomic_last_completed_global_tick_count, -1);
    }

    // Metadata cvars for the context about to be made; subclasses override.
    virtual void configure() {}

    // For configure(): HD sizing with the letterbox, in a w x h window.
    void configure_hd(int max_scale, int w, int h)
    {
        cvar_game_metadata_hd = 1;
        cvar_game_metadata_hd_letterbox = 1;
        cvar_game_metadata_hd_max_scale = max_scale;
        window_w_ = w;
        window_h_ = h;
    }

    // Resizes the window and lets the draw iteration see the size-changed event.
    void resize(int w, int h)
    {
        SDL_SetWindowSize(ctx_->window, w, h);
        SDL_PumpEvents();
        render_context_update_sizes(ctx_);
        // The events are flushed after the sizes are taken so that later draw iterations start
        // with an empty event queue.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    // Queues the frames and runs one draw iteration on a new tick.
    int present(std::vector<threadstream *> frames)
    {
        // The queue takes ownership of each stream.
        for (threadstream *s : frames) threadstreamqueue_putitem(ctx_->frame_queue, s);
        // Each call raises the completed tick by one, so draw_iteration always sees a tick it has
        // not drawn yet.
        SDL_AtomicSet(&atomic_last_completed_global_tick_count, ++tick_);
        return draw_iteration(ctx_);
    }
    // release() hands the stream to the queue, so the Frame's destructor frees nothing afterwards.
    int present(Frame &f) { return present(std::vector<threadstream *>{f.release()}); }
    // A new tick without a new frame: the last one is drawn again.
    int redraw()
    {
        SDL_AtomicSet(&atomic_last_completed_global_tick_count, ++tick_);
        return draw_iteration(ctx_);
    }

    // The presented frame in output pixels.
    Image capture()
    {
        Image img;
        SDL_GetRendererOutputSize(ctx_->renderer, &img.w, &img.h);
        img.px.resize((size_t)img.w * img.h * 4);
        // Clearing the logical size makes the read cover the whole output in real window pixels,
        // bars included; the next line restores the native logical size.
        SDL_RenderSetLogicalSize(ctx_->renderer, 0, 0);
        // On little-endian hosts ABGR8888 stores bytes as R, G, B, A, which is the order Image::at
        // reads.
        SDL_RenderReadPixels(ctx_->renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, img.px.data(), img.w * 4);
        SDL_RenderSetLogicalSize(ctx_->renderer, ctx_->native_render_width, ctx_->native_render_height);
        return img;
    }

    // Log messages since the last drain.
    static std::vector<std::string> drain_log()
    {
        std::vector<std::string> out;
        log_entry *entries = log_get_entries();
        // The entries form a linked list ending in null, freed as a whole once they are copied.
        for (const log_entry *e = entries; e; e = e->next) out.emplace_back(e->message);
        log_free_entries(entries);
        return out;
    }
    static int count_containing(const std::vector<std::string> &lines, const std::string &needle)
    {
        int n = 0;
        // Each line counts at most once, however often it holds the needle.
        for (const std::string &l : lines) n += l.find(needle) != std::string::npos;
        return n;
    }

    // dir_ is declared before physfs_, so it is destroyed after it and the mounted directory
    // outlives the session.
    kvn_test::TempDir dir_;
    std::unique_ptr<kvn_test::PhysfsSession> physfs_;
    render_context *ctx_ = nullptr;
    int tick_ = 0;
    int development_ = 0;
    // configure() may change this before SetUp resizes the window.
    int window_w_ = 1280, window_h_ = 720;

private:
    // These hold the cvar values saved in SetUp and restored in TearDown.
    int32_t saved_hd_ = 0, saved_letterbox_ = 1, saved_max_ = 0, saved_allscreen_ = 0;
};

}  // namespace render_test
