// FFI::Misc: cvars and the log through the binding, the fixed platform answers,
// and — over a real render context on the offscreen video driver — text and
// sprite measurement and the clipboard.
#include "ffi_fixture.h"

#include <mruby/array.h>

#include "config/cvar.h"
#include "render/fontatlas.h"
#include "render/image.h"
#include "render/render_context.h"
#include "render/renderer_cvars.h"
#include "render/texture.h"
#include "stream/threadstream.h"

namespace ffi_test {
namespace {

// Adds cvar cleanup to the shared fixture, and misc(), which sends each call to a new FFI::Misc
// instance so no instance state carries from one call to the next.
class MiscTest : public FfiTest {
protected:
    void TearDown() override
    {
        FfiTest::TearDown();
        // Runs only after the base teardown has quit FFI and closed the interpreter, so the cvar
        // registry is torn down last.
        cvar_quit();
    }

    std::string misc(const std::string &call) { return eval("FFI::Misc.new." + call); }
};

// Registers each row under its own name and reads it back. cvar_get answers a value of the
// declared type, compared here by its inspect text.
TEST_F(MiscTest, CvarsRegisterAndReadBackAsTheirTypes)
{
    struct Case {
        const char *type, *default_text, *value;
    };
    // The rows are the type, the default as text, and what cvar_get should inspect as. 4294967295
    // is the 32-bit unsigned maximum, so it must come back without wrapping. For bool, 'TRUE'
    // reads as true but 'yes' reads as false.
    const Case cases[] = {
        {"string", "hello", "\"hello\""},
        {"string", "", "\"\""},
        {"int", "-42", "-42"},
        {"uint", "4294967295", "4294967295"},
        {"float", "1.5", "1.5"},
        {"bool", "TRUE", "true"},
        {"bool", "yes", "false"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each row needs a name of its own, test.cvar0, test.cvar1 and so on, because a
        // registration made earlier in the same test stays in place.
        const std::string name = "test.cvar" + std::to_string(n++);
        SCOPED_TRACE(name + " " + c.type);
        EXPECT_EQ(misc("cvar_register('" + name + "', 'described', '" + c.type + "', '" + c.default_text + "')"),
                  "true");
        EXPECT_EQ(misc("cvar_get('" + name + "')"), c.value);
    }
}

TEST_F(MiscTest, CvarSetChangesTheValueUnlessLocked)
{
    misc("cvar_register('test.speed', 'speed', 'int', '3')");
    EXPECT_EQ(misc("cvar_set('test.speed', '7')"), "true");
    EXPECT_EQ(misc("cvar_get('test.speed')"), "7");
    EXPECT_EQ(misc("cvar_islocked('test.speed')"), "false");

    // The lock is taken from C. The drain then empties the log, so the scan below sees only what
    // the refused set wrote.
    ASSERT_TRUE(cvar_lock("test.speed"));
    drain_log();
    EXPECT_EQ(misc("cvar_islocked('test.speed')"), "true");
    EXPECT_EQ(misc("cvar_set('test.speed', '9')"), "false");
    EXPECT_EQ(misc("cvar_get('test.speed')"), "7");
    bool refused = false;
    // The refusal must be logged with this exact text, naming the cvar and the value that was
    // turned down.
    for (const LogLine &line : drain_log()) refused |= line.message == "Refusing to set locked cvar 'test.speed' to '9'";
    EXPECT_TRUE(refused);
}

TEST_F(MiscTest, UnknownCvarsAndTypeNames)
{
    // An unknown name reads as nil and as unlocked; neither call registers it.
    EXPECT_EQ(misc("cvar_get('test.never')"), "nil");
    EXPECT_EQ(misc("cvar_islocked('test.never')"), "false");
    // Clears earlier entries so that the failed registration must produce exactly one line.
    drain_log();
    EXPECT_EQ(misc("cvar_register('test.d', 'a double', 'double', '1.0')"), "false");
    std::vector<LogLine> lines = drain_log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log_level_error);
    EXPECT_EQ(lines[0].subsystem, "Engine");
    EXPECT_EQ(lines[0].message,
              "Can't register cvar 'test.d' with unknown type 'double' (try 'string', 'int', 'uint', 'float', or 'bool').");
    // A registration that failed leaves no cvar behind.
    EXPECT_EQ(misc("cvar_get('test.d')"), "nil");
    // A set before registration is pending: it succeeds and the registration takes it.
    EXPECT_EQ(misc("cvar_set('test.later', '5')"), "true");
    misc("cvar_register('test.later', 'later', 'int', '0')");
    EXPECT_EQ(misc("cvar_get('test.later')"), "5");
}

// Each log call writes one entry. A nil subsystem becomes "Game", and the level passes through
// unchanged.
TEST_F(MiscTest, LogWritesOneEntryAndNilSubsystemMeansGame)
{
    misc("log(nil, 3, 'from the game')");
    misc("log('Net', 4, 'from a subsystem')");
    std::vector<LogLine> lines = drain_log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].subsystem, "Game");
    EXPECT_EQ(lines[0].level, 3);
    EXPECT_EQ(lines[0].message, "from the game");
    EXPECT_EQ(lines[1].subsystem, "Net");
    EXPECT_EQ(lines[1].level, 4);
}

// A document that cannot be read answers nil with one log line naming the file,
// the line and column (both from 1) and the reason; a missing file answers nil
// quietly, since games probe for optional files.
TEST_F(MiscTest, ParseFailuresLogFileLineAndColumn)
{
    game_dir_.write("bad.json", "{\"a\": 1,\n  \"b\": 02}");
    // In "  <tile></map>", "</" ends at column 10, so the mismatched close tag's name begins at
    // column 11.
    game_dir_.write("bad.xml", "<map>\n  <tile></map>");
    // A DTD that declares an entity counts as not well-formed. Only the line is pinned; the column
    // is left open.
    game_dir_.write("entity.xml", "<!DOCTYPE r [\n<!ENTITY e \"x\">]><r/>");
    const struct {
        const char *call;
        const char *where;  // empty: no log line
    } cases[] = {
        {"parse_json_file('bad.json')", "'bad.json': the text is not JSON: line 2, column 8: a number must not"},
        {"parse_xml_file('bad.xml', true)", "'bad.xml': the text is not well-formed XML: line 2, column 11: Close tag"},
        {"parse_xml_file('entity.xml', true)", "'entity.xml': the text is not well-formed XML: line 2, column "},
        {"parse_json_file('missing.json')", ""},
        {"parse_xml_file('missing.xml', true)", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        // Drains before each call, so the lines checked belong to that call alone.
        drain_log();
        EXPECT_EQ(misc(c.call), "nil");
        const std::vector<LogLine> lines = drain_log();
        if (!*c.where) {
            // The streamed message is evaluated only when the check fails, that is when lines is
            // not empty, so lines[0] exists at that point.
            EXPECT_TRUE(lines.empty()) << lines[0].message;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        // Matches a substring, so the parser's full reason may go on past the expected prefix.
        EXPECT_NE(lines[0].message.find(c.where), std::string::npos) << lines[0].message;
    }
}

TEST_F(MiscTest, FixedPlatformAnswers)
{
    EXPECT_EQ(misc("touch_enabled?"), "false");
    EXPECT_EQ(misc("device_size"), "[]");
    EXPECT_EQ(misc("get_thermal_state"), "nil");
    EXPECT_EQ(misc("android_get_sharedPreferences(:x)"), "nil");
    EXPECT_EQ(misc("request_quit_fatal('why')"), "nil");
    // A new Hash each time: the game may fill it.
    EXPECT_EQ(eval("m = FFI::Misc.new; a = m.ios_get_standardUserDefaults(nil); "
                   "[a, a.equal?(m.ios_get_standardUserDefaults(nil))]"),
              "[{}, false]");
    // The locale depends on the host. It may be nil, but never an empty String.
    EXPECT_EQ(eval("l = FFI::Misc.new.get_locale; l.nil? || (l.is_a?(String) && !l.empty?)"), "true");
}

// The base fixture passes no render context, so measuring falls back to a zero box for text and
// nil for sprites.
TEST_F(MiscTest, MeasurementWithoutARenderContextIsEmpty)
{
    EXPECT_EQ(misc("calcstringbox('Hello', 0, 'font.ttf')"), "[0.0, 0.0]");
    EXPECT_EQ(misc("calcspritebox('sprites/any.png')"), "nil");
}

// A real render context: the offscreen video driver with the software renderer,
// the fallback font from the game directory.
class RenderMiscTest : public MiscTest {
protected:
    // The environment is set before the video subsystem starts, so SDL picks the offscreen driver
    // and the software renderer. The static flag starts the thread streams once per process, even
    // when several suites run.
    static void SetUpTestSuite()
    {
        FfiTest::SetUpTestSuite();
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        static bool streams = false;
        if (!streams) streams = threadstream_init() != 0;
    }

    // Called from SetUp before ffi_init, so the cvars are set before the context is made. The font
    // is copied into the game directory, where PhysicsFS finds it as font.ttf.
    render_context *render_context_for_test() override
    {
        cvar_renderer_vsync = 0;
        cvar_renderer_start_headless = 1;
        std::string font = kvn_test::read_os_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        EXPECT_FALSE(font.empty()) << "the DejaVu Sans font is needed";
        game_dir_.write("font.ttf", font);
        ctx_ = render_context_new(0, 0);
        EXPECT_NE(ctx_, nullptr) << SDL_GetError();
        return ctx_;
    }

    // The context is deleted before the base teardown runs ffi_quit, which still held a pointer to
    // it.
    void TearDown() override
    {
        if (ctx_) render_context_delete(ctx_);
        ctx_ = nullptr;
        MiscTest::TearDown();
    }

    // Loads the source directly instead of through eval, so the elements can be read as floats.
    // The arena is restored so repeated calls do not pile up protected objects. The exception is
    // cleared so later calls still run. A non-Float element is recorded as -1 and fails the match.
    std::vector<float> floats(const std::string &call)
    {
        std::vector<float> out;
        int arena = mrb_gc_arena_save(mrb_);
        mrb_value v = mrb_load_string(mrb_, ("FFI::Misc.new." + call).c_str());
        EXPECT_EQ(mrb_->exc, nullptr) << call;
        mrb_->exc = nullptr;
        if (mrb_array_p(v)) {
            for (mrb_int i = 0; i < RARRAY_LEN(v); i++) {
                mrb_value e = mrb_ary_ref(mrb_, v, i);
                EXPECT_TRUE(mrb_float_p(e)) << call;
                out.push_back(mrb_float_p(e) ? static_cast<float>(mrb_float(e)) : -1.0f);
            }
        }
        mrb_gc_arena_restore(mrb_, arena);
        return out;
    }

    render_context *ctx_ = nullptr;
};

TEST_F(RenderMiscTest, CalcstringboxMeasuresAtTwentyTwoPlusTwicePerSizeEnum)
{
    // Worked sizes: enum 4 gives 22+8=30, and -1.5 gives 22-3=19. Enum 0.75 gives 23.5 and 0.25
    // gives 22.5, which drop to 23 and 22. A size_px of 25.5 keeps its fraction, and a size_px of
    // 0 is not above 0, so enum 3 gives 28.
    struct Case {
        const char *text;
        const char *size_enum;
        float point_size;
        const char *size_px = nullptr;  // the optional fourth argument
    };
    // The size a label draws at: size_px above 0, else 22 + 2 x size_enum without its fraction.
    const Case cases[] = {{"Hello", "0", 22},         {"Hello", "4", 30},          {"Hello", "-1.5", 19},
                          {"", "0", 22},              {"Hello", "0.75", 23},       {"Hello", "0.25", 22},
                          {"Hello", "1", 25, "25"},   {"Hello", "0", 25.5f, "25.5"}, {"Hello", "3", 28, "0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + c.size_enum + " / " + (c.size_px ? c.size_px : "-"));
        float w = 0, h = 0;
        // The reference is an uncached measurement at the expected point size. The binding must
        // agree with it to within 0.01.
        ASSERT_TRUE(fontatlas_measure_uncached(ctx_, "font.ttf", c.text, c.point_size, &w, &h));
        std::vector<float> box = floats(std::string("calcstringbox('") + c.text + "', " + c.size_enum + ", 'font.ttf'" +
                                        (c.size_px ? std::string(", ") + c.size_px : std::string()) + ")");
        ASSERT_EQ(box.size(), 2u);
        EXPECT_NEAR(box[0], w, 0.01f);
        EXPECT_NEAR(box[1], h, 0.01f);
        // Even an empty string measures with a positive height.
        EXPECT_GT(box[1], 0.0f);
    }
    EXPECT_EQ(floats("calcstringbox('', 0, 'font.ttf')")[0], 0.0f);
    // A font that cannot be loaded measures like the labels draw: with the fallback.
    EXPECT_EQ(floats("calcstringbox('Hello', 0, 'fonts/missing.ttf')"), floats("calcstringbox('Hello', 0, 'font.ttf')"));
}

TEST_F(RenderMiscTest, CalcspriteboxUsesTheRegistryThenTheFileThenTwoFiftySix)
{
    // A 64 by 32 image, 4 bytes per pixel, all set to 200, encoded as PNG and written under
    // sprites/.
    std::vector<uint8_t> pixels(64 * 32 * 4, 200);
    size_t size = 0;
    uint8_t *png = encode_png(pixels.data(), 64, 32, 0, 0, &size);
    ASSERT_NE(png, nullptr);
    game_dir_.write("sprites/wide.png", std::string(reinterpret_cast<char *>(png), size));
    SDL_free(png);
    game_dir_.write("sprites/bad.png", "garbage, not a PNG");

    // A render target the render thread recorded: its size, though no file has it.
    texture_entry *target = lookup_texture_no_fallback(ctx_, "my_target");
    ASSERT_NE(target, nullptr);
    SDL_Texture *texture = SDL_CreateTexture(ctx_->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, 100, 50);
    ASSERT_NE(texture, nullptr);
    texture_entry_set(ctx_, target, texture, 100, 50, 1);

    struct Case {
        const char *path, *box;
    };
    // The PNG answers its own size. A file that cannot be decoded, and a missing one, both answer
    // 256 by 256. The registry entry answers the size recorded for it.
    const Case cases[] = {
        {"sprites/wide.png", "[64, 32]"},
        {"sprites/bad.png", "[256, 256]"},
        {"sprites/missing.png", "[256, 256]"},
        {"my_target", "[100, 50]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(misc(std::string("calcspritebox('") + c.path + "')"), c.box);
    }
}

TEST_F(RenderMiscTest, GetclipboardReturnsTheTextOrEmpty)
{
    ASSERT_EQ(SDL_SetClipboardText("copied text"), 0) << SDL_GetError();
    // Answers the clipboard text as a String; an empty clipboard gives "" rather than nil.
    EXPECT_EQ(misc("getclipboard"), "\"copied text\"");
    ASSERT_EQ(SDL_SetClipboardText(""), 0);
    EXPECT_EQ(misc("getclipboard"), "\"\"");
}

}  // namespace
}  // namespace ffi_test
