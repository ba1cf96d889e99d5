// The frame benchmarks' scenes drawn by a plain SDL loop, on the renderer the
// engine would pick (1280x720 window, vsync off, batching on, the same texture
// format and scale quality). It is the limit of the engine's render thread: no
// script, no stream, no per-primitive state changes beyond what the scene needs.
// Prints the renderer it got and the median frame time.
//
//   bench_bunnymark_sdl --sprites bench/bunnymark/sprites --bunnies 5000 [--scene sprites|mixed|tiles|labels]
//                       [--font build/font.ttf] [--frames 300] [--warmup 60]
//
// sprites: N moving 32x32 sprites from one PNG, one SDL_RenderCopyExF each;
// mixed: the same from sixteen PNGs, sprite i from texture i % 16; tiles: the
// sprites over 3,600 16x16 tiles copied from one atlas; labels: N short strings
// in three sizes and colours whose numbers change every frame, plus ten lines of
// a paragraph, each glyph one SDL_RenderCopyF from one atlas texture of all the
// glyphs (rasterised once with stb_truetype, no kerning).
#include <SDL.h>
#include <stb_image.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int screen_w = 1280;
constexpr int screen_h = 720;
constexpr float sprite_size = 32.0f;

// The motion model shared with the Ruby and Lua versions, in the engine's
// coordinates (origin bottom left, y up); drawing flips y.
constexpr float gravity = 0.5f;
// Largest top-left position that keeps a whole 32-pixel sprite on screen: 1248 horizontally and
// 688 vertically.
constexpr float max_x = screen_w - sprite_size;
constexpr float max_y = screen_h - sprite_size;

// Position in engine coordinates plus velocity in pixels per tick.
struct Bunny {
    float x, y, vx, vy;
};

// Start state depends only on the index, so every run and scene places bunny i identically. For i
// = 3: x = 111 % 1248 = 111, y = 273 % 688 = 273, vx = (39 % 11 - 5) * 0.5 + 0.25 = 0.75, vy = 21
// % 9 - 2 = 1. The vx term is a multiple of 0.5 plus 0.25, so it is never zero.
Bunny make_bunny(int i)
{
    return {static_cast<float>((i * 37) % static_cast<int>(max_x)), static_cast<float>((i * 91) % static_cast<int>(max_y)),
            static_cast<float>((i * 13) % 11 - 5) * 0.5f + 0.25f, static_cast<float>((i * 7) % 9) - 2.0f};
}

// Position moves by the old velocity before gravity changes it; each wall clamps the position so
// the next tick does not hit the same wall again.
void move_bunny(Bunny &b, int tick)
{
    b.x += b.vx;
    b.y += b.vy;
    b.vy -= gravity;
    if (b.x > max_x) {
        b.vx = -b.vx;
        b.x = max_x;
    } else if (b.x < 0.0f) {
        b.vx = -b.vx;
        b.x = 0.0f;
    }
    // At the floor the speed is reflected with 15% loss, plus 0 to 6 taken from the tick. For vy =
    // -10 at tick 9, the new vy is 8.5 + 2 = 10.5.
    if (b.y < 0.0f) {
        // A little variety in the bounce so the sprites spread over the screen.
        b.vy = -b.vy * 0.85f + static_cast<float>(tick % 7);
        b.y = 0.0f;
    } else if (b.y > max_y) {
        b.vy = 0.0f;
        b.y = max_y;
    }
}

// The sprites directory has no default and must be given; the rest fall back to these values.
struct Options {
    std::string sprites;
    std::string scene = "sprites";
    std::string font;
    int bunnies = 1000;
    int frames = 300;
    int warmup = 60;
};

// Reads flag and value pairs; a final flag without a value is ignored, and any unknown flag fails.
// atoi gives 0 for non-numeric text, which is accepted for bunnies and warmup but rejected for
// frames.
bool parse(int argc, char **argv, Options &out)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--sprites") == 0) {
            out.sprites = argv[i + 1];
        } else if (std::strcmp(argv[i], "--scene") == 0) {
            out.scene = argv[i + 1];
        } else if (std::strcmp(argv[i], "--font") == 0) {
            out.font = argv[i + 1];
        } else if (std::strcmp(argv[i], "--bunnies") == 0) {
            out.bunnies = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--frames") == 0) {
            out.frames = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--warmup") == 0) {
            out.warmup = std::atoi(argv[i + 1]);
        } else {
            return false;
        }
    }
    // The labels scene counts as known only when a font is given, because its glyphs come from
    // that font.
    const bool scene_known = out.scene == "sprites" || out.scene == "mixed" || out.scene == "tiles" ||
                             (out.scene == "labels" && !out.font.empty());
    return !out.sprites.empty() && scene_known && out.bunnies >= 0 && out.frames > 0 && out.warmup >= 0;
}

// Decodes the image forced to four channels, so the pitch is w * 4 whatever the file holds.
// Returns nullptr if decoding or texture creation fails; the decoded pixels are freed in both
// cases.
SDL_Texture *load_texture(SDL_Renderer *renderer, const std::string &path)
{
    int w = 0, h = 0, channels = 0;
    unsigned char *pixels = stbi_load(path.c_str(), &w, &h, &channels, 4);
    if (!pixels) {
        fprintf(stderr, "cannot load %s\n", path.c_str());
        return nullptr;
    }
    // The engine's texture format: RGBA bytes in memory.
    SDL_Texture *texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (texture) {
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        SDL_UpdateTexture(texture, nullptr, pixels, w * 4);
    }
    stbi_image_free(pixels);
    return texture;
}

// ---- Text: every glyph of the printable ASCII range in four sizes, one atlas ----

constexpr int label_sizes[3] = {14, 20, 28};
// One atlas texture of atlas_size by atlas_size pixels holds the glyphs of all four faces.
constexpr int paragraph_size = 16;
constexpr SDL_Color label_colours[3] = {{20, 20, 20, 255}, {180, 30, 30, 255}, {30, 60, 170, 255}};
constexpr const char *label_prefixes[4] = {"Score: ", "HP ", "Gold ", "Lv "};
constexpr int atlas_size = 512;

// source is the glyph's rectangle in the atlas; x0 and y0 offset its top-left from the pen on the
// baseline, with y0 negative above the baseline; advance is in pixels.
struct Glyph {
    SDL_Rect source;
    float x0, y0, advance;
};

struct Face {
    int size;
    float ascent;          // pixels above the baseline, truncated like the engine's
    Glyph glyphs[95];      // ' ' .. '~'
};

// Faces are stored in label_sizes order, then paragraph_size, so faces[3] is the paragraph face.
struct TextAtlas {
    SDL_Texture *texture = nullptr;
    std::vector<Face> faces;
};

// Reads the whole file, then packs each face's glyphs left to right in shelves with a one-pixel
// gap. The scale divides the size by ascent minus descent, so the size is the full line height.
// For ascent 1900, descent -500 and size 20: scale = 20 / 2400, and face.ascent = floor(15.83) =
// 15.
bool build_text_atlas(SDL_Renderer *renderer, const std::string &path, TextAtlas &out)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) {
        data.insert(data.end(), chunk, chunk + n);
    }
    fclose(file);
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, data.data(), 0)) {
        fprintf(stderr, "cannot parse %s\n", path.c_str());
        return false;
    }
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);

    // White with the coverage as alpha, like the engine's glyph pages.
    std::vector<uint32_t> pixels(static_cast<size_t>(atlas_size) * atlas_size, 0);
    // The pen starts at 1 to leave a border; row_h is the tallest glyph on the current shelf and
    // decides where the next shelf starts.
    int pen_x = 1, pen_y = 1, row_h = 0;
    for (int size : {label_sizes[0], label_sizes[1], label_sizes[2], paragraph_size}) {
        Face face{};
        face.size = size;
        const float scale = static_cast<float>(size) / static_cast<float>(ascent - descent);
        face.ascent = std::floor(static_cast<float>(ascent) * scale);
        for (int c = 32; c < 127; c++) {
            Glyph &g = face.glyphs[c - 32];
            int advance = 0, lsb = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            stbtt_GetCodepointHMetrics(&info, c, &advance, &lsb);
            stbtt_GetCodepointBitmapBox(&info, c, scale, scale, &x0, &y0, &x1, &y1);
            g.advance = static_cast<float>(advance) * scale;
            g.x0 = static_cast<float>(x0);
            g.y0 = static_cast<float>(y0);
            const int w = x1 - x0, h = y1 - y0;
            // Glyphs with no pixels, such as the space, get an empty source; draw_text then only
            // advances the pen.
            if (w <= 0 || h <= 0) {
                g.source = {0, 0, 0, 0};
                continue;
            }
            if (pen_x + w + 1 > atlas_size) {
                pen_x = 1;
                pen_y += row_h + 1;
                row_h = 0;
            }
            // When the glyphs overflow the atlas it returns false before creating the texture,
            // leaving out.faces partly filled.
            if (pen_y + h + 1 > atlas_size) {
                fprintf(stderr, "glyph atlas too small\n");
                return false;
            }
            std::vector<unsigned char> coverage(static_cast<size_t>(w) * h);
            stbtt_MakeCodepointBitmap(&info, coverage.data(), w, h, w, scale, scale, c);
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) {
                    // Each pixel is one packed 32-bit value with coverage in the top byte; this
                    // matches the ARGB8888 texture created below.
                    pixels[static_cast<size_t>(pen_y + y) * atlas_size + pen_x + x] =
                        (static_cast<uint32_t>(coverage[static_cast<size_t>(y) * w + x]) << 24) | 0xFFFFFFu;
                }
            }
            g.source = {pen_x, pen_y, w, h};
            pen_x += w + 1;
            row_h = std::max(row_h, h);
        }
        out.faces.push_back(face);
    }
    out.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, atlas_size,
                                    atlas_size);
    if (!out.texture) {
        return false;
    }
    SDL_SetTextureBlendMode(out.texture, SDL_BLENDMODE_BLEND);
    SDL_UpdateTexture(out.texture, nullptr, pixels.data(), atlas_size * 4);
    return true;
}

// The text's top at (x, top) in screen pixels.
void draw_text(SDL_Renderer *renderer, const TextAtlas &atlas, const Face &face, const char *text, float x,
               float top)
{
    // Characters outside ' ' to '~' are skipped without advancing. The pen moves by fractional
    // advances with no kerning.
    const float baseline = top + face.ascent;
    for (const char *p = text; *p; ++p) {
        const int c = static_cast<unsigned char>(*p);
        if (c < 32 || c > 126) {
            continue;
        }
        const Glyph &g = face.glyphs[c - 32];
        if (g.source.w > 0) {
            const SDL_FRect target{x + g.x0, baseline + g.y0, static_cast<float>(g.source.w),
                                   static_cast<float>(g.source.h)};
            SDL_RenderCopyF(renderer, atlas.texture, &g.source, &target);
        }
        x += g.advance;
    }
}

// face and colour index text.faces and label_colours.
struct Label {
    float x, y;  // engine coordinates: y is the top of the text, from the bottom
    int face;
    int colour;
    const char *prefix;
};

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        fprintf(stderr, "usage: %s --sprites DIR --bunnies N [--scene sprites|mixed|tiles|labels] [--font TTF]"
                        " [--frames F] [--warmup W]\n", argv[0]);
        return 2;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    // Nearest-neighbour scaling, and batching so that consecutive copies can be merged into fewer
    // draw calls.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    SDL_Window *window = SDL_CreateWindow("bunnymark (SDL)", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, screen_w,
                                          screen_h, 0);
    if (!window) {
        fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
        return 1;
    }
    // Falls back to any renderer, which may be the software one, when no accelerated renderer is
    // available.
    SDL_Renderer *renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (!renderer) {
        renderer = SDL_CreateRenderer(window, -1, 0);
    }
    if (!renderer) {
        fprintf(stderr, "SDL_CreateRenderer: %s\n", SDL_GetError());
        return 1;
    }
    // Drawing stays in 1280x720 units whatever size the window really has.
    SDL_RenderSetLogicalSize(renderer, screen_w, screen_h);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer, &info);
    printf("RENDERER %s\n", info.name ? info.name : "?");
    fflush(stdout);

    const std::string &scene = options.scene;
    std::vector<SDL_Texture *> textures;
    // The labels scene loads no sprite texture. Its bunnies vector is also empty, so the i %
    // textures.size() in the draw loop never runs with a size of zero.
    if (scene == "mixed") {
        for (int i = 0; i < 16; i++) {
            char name[32];
            snprintf(name, sizeof name, "/mixed_%02d.png", i);
            textures.push_back(load_texture(renderer, options.sprites + name));
        }
    } else if (scene != "labels") {
        textures.push_back(load_texture(renderer, options.sprites + "/bunny.png"));
    }
    SDL_Texture *tiles = scene == "tiles" ? load_texture(renderer, options.sprites + "/tiles.png") : nullptr;
    TextAtlas text;
    if (scene == "labels" && !build_text_atlas(renderer, options.font, text)) {
        return 1;
    }
    // Any texture that failed to load ends the run with status 1.
    if (std::find(textures.begin(), textures.end(), nullptr) != textures.end() || (scene == "tiles" && !tiles)) {
        return 1;
    }

    std::vector<Bunny> bunnies;
    std::vector<Label> labels;
    if (scene == "labels") {
        // --bunnies sets the label count. Face and colour are both i % 3 and the prefix is i % 4,
        // so the combinations repeat every 12 labels. For i = 5: x = 655, y = 60 + 265 = 325, face
        // 2, prefix "HP ".
        for (int i = 0; i < options.bunnies; i++) {
            labels.push_back({static_cast<float>((i * 131) % 1180), static_cast<float>(60 + (i * 53) % 640), i % 3,
                               i % 3, label_prefixes[i % 4]});
        }
    } else {
        bunnies.reserve(static_cast<size_t>(options.bunnies));
        for (int i = 0; i < options.bunnies; i++) {
            bunnies.push_back(make_bunny(i));
        }
    }
    std::string paragraph;
    for (int i = 0; i < 5; i++) {
        paragraph += "The quick brown fox jumps over the lazy dog while five boxing wizards jump quickly over the "
                     "old gate. ";
    }
    // The ten 50-character lines cover the first 500 characters of the repeated sentence.
    std::vector<std::string> paragraph_lines;
    for (size_t i = 0; i < 10; i++) {
        paragraph_lines.push_back(paragraph.substr(i * 50, 50));
    }

    const double ms_per_count = 1000.0 / static_cast<double>(SDL_GetPerformanceFrequency());
    std::vector<double> frame_ms;
    frame_ms.reserve(static_cast<size_t>(options.frames));
    const SDL_Rect source{0, 0, 32, 32};
    char line[64];
    // Each frame is timed from one present to the next, so event polling, motion updates and every
    // draw call are counted.
    uint64_t last_present = SDL_GetPerformanceCounter();
    // A quit event sets frame to the end. The current frame still draws, and may be timed, before
    // the loop exits.
    for (int frame = 0; frame < options.warmup + options.frames; frame++) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) {
                frame = options.warmup + options.frames;
            }
        }
        for (Bunny &b : bunnies) {
            move_bunny(b, frame);
        }
        SDL_SetRenderDrawColor(renderer, 230, 230, 230, 255);
        SDL_RenderClear(renderer);
        // An 80 by 45 grid of 16-pixel tiles fills the screen, with 3,600 copies from an 8x8
        // atlas. Row 0 is at the bottom. Column 2, row 1 gives tile 17, whose source is (16, 32).
        if (tiles) {
            for (int row = 0; row < 45; row++) {
                for (int column = 0; column < 80; column++) {
                    const int tile = (column * 7 + row * 3) % 64;
                    const SDL_Rect from{(tile % 8) * 16, (tile / 8) * 16, 16, 16};
                    const SDL_FRect to{static_cast<float>(column * 16), static_cast<float>(screen_h - 16 - row * 16),
                                       16.0f, 16.0f};
                    SDL_RenderCopyExF(renderer, tiles, &from, &to, 0.0, nullptr, SDL_FLIP_NONE);
                }
            }
        }
        for (size_t i = 0; i < bunnies.size(); i++) {
            const Bunny &b = bunnies[i];
            // Flips y: a sprite at engine y has its screen top at max_y - y.
            const SDL_FRect target{b.x, max_y - b.y, sprite_size, sprite_size};
            SDL_RenderCopyExF(renderer, textures[i % textures.size()], &source, &target, 0.0, nullptr, SDL_FLIP_NONE);
        }
        for (size_t i = 0; i < labels.size(); i++) {
            const Label &l = labels[i];
            const SDL_Color &c = label_colours[l.colour];
            // The colour mod is set on the shared atlas before each label, which is the per-label
            // state change this scene needs.
            SDL_SetTextureColorMod(text.texture, c.r, c.g, c.b);
            // Gives a five-digit number from 10000 to 99999 that shifts by 7 each frame.
            snprintf(line, sizeof line, "%s%d", l.prefix, static_cast<int>(10000 + (frame * 7 + i) % 90000));
            draw_text(renderer, text, text.faces[l.face], line, l.x, screen_h - l.y);
        }
        if (scene == "labels") {
            SDL_SetTextureColorMod(text.texture, 0, 0, 0);
            for (size_t i = 0; i < paragraph_lines.size(); i++) {
                // Line i has its top at engine y 700 - 20i, which is screen y 20 + 20i.
                draw_text(renderer, text, text.faces[3], paragraph_lines[i].c_str(), 20.0f,
                          screen_h - (700.0f - static_cast<float>(i) * 20.0f));
            }
        }
        SDL_RenderPresent(renderer);
        const uint64_t now = SDL_GetPerformanceCounter();
        // Warm-up frames are timed but not kept.
        if (frame >= options.warmup) {
            frame_ms.push_back(static_cast<double>(now - last_present) * ms_per_count);
        }
        last_present = now;
    }

    // For an even count the median is the upper middle element. With 300 frames the median is
    // sorted[150] and p90 is sorted[270].
    if (!frame_ms.empty()) {
        std::vector<double> sorted = frame_ms;
        std::sort(sorted.begin(), sorted.end());
        printf("RESULT frames=%zu median_ms=%.3f p90_ms=%.3f\n", sorted.size(), sorted[sorted.size() / 2],
               sorted[sorted.size() * 9 / 10]);
    }
    for (SDL_Texture *t : textures) {
        SDL_DestroyTexture(t);
    }
    if (tiles) {
        SDL_DestroyTexture(tiles);
    }
    if (text.texture) {
        SDL_DestroyTexture(text.texture);
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
