// Text layout: where lines break (newlines, spaces, inside a word too wide),
// that each line's width is the measurement of its own text, and that a text laid
// out again comes from the cache without allocating.
#include "render/render_fixture.h"

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "render/fontatlas.h"
#include "render/textlayout.h"

using namespace render_test;

namespace {

constexpr float size = 22.0f;

class TextLayoutTest : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        cache_ = textlayout_cache_new();
        ASSERT_NE(cache_, nullptr);
    }
    void TearDown() override
    {
        textlayout_cache_delete(cache_);
        RenderTest::TearDown();
    }

    // The width calcstringbox gives a text of one line.
    float width(const std::string &text)
    {
        float w = 0;
        fontatlas_calcstringrect_uncached(ctx_->fallback_font, text.c_str(), &w, nullptr, size);
        return w;
    }

    std::vector<std::string> lines(const std::string &text, float max_width, textlayout *out = nullptr)
    {
        textlayout layout{};
        EXPECT_EQ(textlayout_lines(cache_, ctx_->fallback_font, text.c_str(), size, max_width, &layout), 1);
        std::vector<std::string> got;
        for (uint32_t i = 0; i < layout.count; ++i) {
            got.push_back(text.substr(layout.lines[i].begin, layout.lines[i].end - layout.lines[i].begin));
        }
        if (out) *out = layout;
        return got;
    }

    textlayout_cache *cache_ = nullptr;
};

TEST_F(TextLayoutTest, LinesBreakAtNewlinesSpacesAndInsideLongWords)
{
    using L = std::vector<std::string>;
    const float none = INFINITY;
    struct Case {
        const char *text;
        float max_width;
        L expected;
    };
    const Case cases[] = {
        {"", none, {""}},
        {"one two three", none, {"one two three"}},
        {"a\nb\r\nc", none, {"a", "b", "c"}},
        {"end\n", none, {"end", ""}},
        {"  indented  ", none, {"  indented  "}},  // without a width spaces stay where they are
        {"one two three", width("one two"), {"one two", "three"}},   // a line may be exactly as wide
        {"one two three", width("one two") - 0.02f, {"one", "two", "three"}},
        {"one    two", std::fmax(width("one"), width("two")), {"one", "two"}},  // spaces at a break go
        {"one two  \nthree  ", width("one two three"), {"one two", "three"}},  // and those ending a line
        {"  one", width("  one"), {"  one"}},                           // leading ones stay
        {"WWWWWWW", width("WWW"), {"WWW", "WWW", "W"}},                // a word too wide breaks inside
        {"ab WWWWWWW", width("WWW"), {"ab", "WWW", "WWW", "W"}},
        {"W W", 1.0f, {"W", "W"}},                                      // a character wider than the width
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", width("\xc3\xa9\xc3\xa9"), {"\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9"}},
        {"first line\nsecond line", width("second"), {"first", "line", "second", "line"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        textlayout layout{};
        EXPECT_EQ(lines(c.text, c.max_width, &layout), c.expected);
        // Each line is as wide as its own text measures, and the block as its widest.
        float widest = 0;
        for (uint32_t i = 0; i < layout.count; ++i) {
            const std::string line(c.text + layout.lines[i].begin, layout.lines[i].end - layout.lines[i].begin);
            EXPECT_EQ(layout.lines[i].width, width(line)) << line;
            widest = std::fmax(widest, layout.lines[i].width);
        }
        EXPECT_EQ(layout.width, widest);
    }
}

// A text laid out again is answered from the cache: the same lines, no
// allocation. One whose font, size or width differs is laid out anew.
// Allocations by the test's own thread (threads of earlier tests may still run).
std::atomic<long> allocations{0};
SDL_threadID counted_thread;
SDL_malloc_func real_malloc;
SDL_calloc_func real_calloc;
SDL_realloc_func real_realloc;
SDL_free_func real_free;
void count() { allocations += SDL_ThreadID() == counted_thread; }
void *SDLCALL counted_malloc(size_t n) { count(); return real_malloc(n); }
void *SDLCALL counted_calloc(size_t k, size_t n) { count(); return real_calloc(k, n); }
void *SDLCALL counted_realloc(void *p, size_t n) { count(); return real_realloc(p, n); }

TEST_F(TextLayoutTest, LaidOutTextsAreKept)
{
    const std::string text = "The quick brown fox jumps over the lazy dog, again and again.";
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) texts.push_back(text + " " + std::to_string(i));
    for (const std::string &t : texts) lines(t, 120);

    counted_thread = SDL_ThreadID();
    SDL_GetMemoryFunctions(&real_malloc, &real_calloc, &real_realloc, &real_free);
    SDL_SetMemoryFunctions(counted_malloc, counted_calloc, counted_realloc, real_free);
    allocations = 0;
    textlayout first{}, again{};
    textlayout_lines(cache_, ctx_->fallback_font, texts[7].c_str(), size, 120, &first);
    for (const std::string &t : texts) lines(t, 120);
    textlayout_lines(cache_, ctx_->fallback_font, texts[7].c_str(), size, 120, &again);
    const long counted = allocations.load();
    SDL_SetMemoryFunctions(real_malloc, real_calloc, real_realloc, real_free);
    EXPECT_EQ(counted, 0);
    EXPECT_EQ(again.lines, first.lines);
    EXPECT_GT(first.count, 3u);

    // Another width or size is another layout.
    textlayout wider{}, larger{};
    textlayout_lines(cache_, ctx_->fallback_font, texts[7].c_str(), size, 400, &wider);
    EXPECT_LT(wider.count, first.count);
    textlayout_lines(cache_, ctx_->fallback_font, texts[7].c_str(), 2 * size, 120, &larger);
    EXPECT_GT(larger.count, first.count);
    // A font made anew (as after a lost device) is not mistaken for the old one.
    fontatlas *other = fontatlas_new(ctx_->renderer, "font.ttf");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->serial, ctx_->fallback_font->serial);
    fontatlas_delete(other);
}

}  // namespace
