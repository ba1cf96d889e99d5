// The tick's walk over the render passes: which element goes to which packer or
// runtime fallback, in the collections' order, and where records made by script
// code during the tick and during the walk end up in the frame.
#include "bindings/ffi.h"
#include "stream/ffi_draw.h"
#include "stream/pack_fixture.h"

#include <mruby/class.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/script.h"
#include "engine/simulation.h"

using namespace pack_test;

namespace {

// A runtime that answers the tick's calls: passes it is given, and fallbacks that
// draw a label naming themselves and their element.
constexpr const char *stub_runtime = R"(
class Pass
  COLLECTIONS = [:solids, :static_solids, :sprites, :static_sprites, :primitives, :static_primitives,
                 :circles, :static_circles, :polygons, :static_polygons,
                 :labels, :static_labels, :lines, :static_lines, :borders, :static_borders,
                 :hud, :static_hud, :debug, :static_debug, :reserved, :static_reserved]
  attr_accessor :target, :background_color, :clear_before_render, :camera, :clip_rect
  COLLECTIONS.each { |c| attr_accessor c }
  def initialize(target = nil)
    @target = target
    @background_color = [10, 20, 30, 255]
    @clear_before_render = true
    COLLECTIONS.each { |c| instance_variable_set("@#{c}", []) }
  end
end

module Kor
  class OpenEntity
    def initialize(hash); @hash = hash; end
    def as_hash; @hash; end
  end
  class StrictEntity
    def initialize(**attrs); attrs.each { |k, v| instance_variable_set("@#{k}", v) }; end
  end
end

class StubRuntime
  attr_accessor :passes_list, :on_tick
  attr_reader :ffi_draw
  def initialize; @ffi_draw = FFI::Draw.new; @passes_list = []; end
  def method_missing(name, *args); nil; end
  def __sdl_tick__(ms); @on_tick.call(@ffi_draw) if @on_tick; end
  def passes; @passes_list; end
  def take_screenshot; false; end
  def target(pass); pass.target; end
  def render_transient(pass); false; end
  def render_width(pass); 64; end
  def render_height(pass); 32; end
  def fallback(name, p); @ffi_draw.draw_label(0, 0, "#{name} #{p.inspect}", 0, 0, 0, 0, 0, 255, nil); end
  def draw_solid(p); fallback(:draw_solid, p); end
  def draw_sprite(p); fallback(:draw_sprite, p); end
  def draw_label(p); fallback(:draw_label, p); end
  def draw_line(p); fallback(:draw_line, p); end
  def draw_border(p); fallback(:draw_border, p); end
  def draw_primitive(p); fallback(:draw_primitive, p); end
  def new_log_entry(level, ticks, subsystem, message); $log_messages << message; end
end
$log_messages = []

class Drawn
  def initialize(&block); @block = block; end
  def draw_override(ffi); @block.call(ffi); end
end
class Sprite
  attr_accessor :path, :w, :h
  def initialize(path); @path = path; @w = 1; @h = 1; end
end
class Caption
  attr_accessor :text
  def initialize(text); @text = text; end
end
class BrokenSprite
  def w; 1; end
  def h; 1; end
  def path; raise 'no path'; end
end
)";

// Fixture that runs real simulation ticks against the Ruby stub runtime and reads the frame each
// tick queues back into one short string per record, so tests can compare whole frames as vectors
// of strings.
class WalkTest : public PackFixture {
protected:
    void SetUp() override
    {
        PackFixture::SetUp();
        pack_pass_end();  // the walk itself says when a pass is open
        // The fixture's own stream is freed and unset so that `stream` only ever holds a frame
        // taken from the frame queue by tick().
        threadstream_free(stream);
        stream = nullptr;
        current_threadstream = nullptr;

        // Logging has to be up because the tests count messages the tick hands to `new_log_entry`;
        // entries left over from earlier are discarded so each test starts with an empty log.
        ASSERT_EQ(log_init(), 1);
        log_free_entries(log_get_entries());
        script_intern_symbols(mrb);
        ffi_draw_begin(mrb);
        // FFI::Draw must be defined before the stub runtime is evaluated, because StubRuntime.new
        // calls FFI::Draw.new in its constructor.
        ffi_define_methods(mrb, ffi_define_class(mrb, "FFI::Draw"), ffi_draw_methods);
        eval(stub_runtime);
        // The runtime is also kept in `$runtime` so each test's Ruby snippet can set its passes
        // and tick hook.
        game.runtime = eval("$runtime = StubRuntime.new");
        game.ffi_draw = eval("$runtime.ffi_draw");
        // The entity classes are looked up from the evaluated stub so that the walk can tell
        // Kor::OpenEntity and Kor::StrictEntity elements apart; the first test expects both to be
        // packed as sprites rather than sent to a fallback.
        RClass *kor = mrb_module_get(mrb, "Kor");
        game.open_entity_class = mrb_class_get_under(mrb, kor, "OpenEntity");
        game.strict_entity_class = mrb_class_get_under(mrb, kor, "StrictEntity");
        game.top_level_outputs_class = nullptr;

        // A fresh render context with its own frame and event queues is made for each test;
        // `the_render_context` points at this member, so it must stay alive while ticks run and
        // its queues are released in TearDown.
        ctx = render_context{};
        ctx.frame_queue = threadstreamqueue_create();
        ctx.event_queue = threadstreamqueue_create();
        the_render_context = &ctx;
    }

    void TearDown() override
    {
        // The queues are released and the runtime and class handles cleared before the base
        // fixture tears down the interpreter they refer to.
        threadstreamqueue_unref(ctx.frame_queue);
        threadstreamqueue_unref(ctx.event_queue);
        game.runtime = mrb_nil_value();
        game.open_entity_class = game.strict_entity_class = nullptr;
        log_free_entries(log_get_entries());
        log_quit();
        PackFixture::TearDown();
    }

    // One tick; the frame it queued, as one line per record.
    std::vector<std::string> tick()
    {
        // The returned stream stays in `stream`; tests that tick again free it first, as each tick
        // queues a new frame.
        EXPECT_EQ(simulation_iteration(), 1);
        stream = threadstreamqueue_getitem(ctx.frame_queue);
        EXPECT_NE(stream, nullptr);
        if (!stream) {
            return {};
        }
        return records();
    }

    std::vector<std::string> records()
    {
        std::vector<std::string> out;
        // Each frame starts with a time stamp and a header marker; the loop then reads top-level
        // records until the end of the stream.
        i();  // time stamp
        EXPECT_EQ(i(), frame_header_marker);
        while (!threadstream_eos(stream)) {
            int c = code();
            // A passes record carries the pass count and the screenshot flag, followed by exactly
            // that many passes, each read by read_pass.
            if (c == record_passes) {
                int count = i();
                i();  // take_screenshot
                for (int p = 0; p < count; p++) {
                    read_pass(out);
                }
            } else if (c == record_set_window_title) {
                out.push_back("title " + read_text().bytes);
            } else {
                // Any other top-level code is reported and reading stops, since its payload size
                // is unknown and the rest of the stream could not be parsed.
                out.push_back("top-level code " + std::to_string(c));
                break;
            }
        }
        EXPECT_EQ(stream->error, 0);
        return out;
    }

    void read_pass(std::vector<std::string> &out)
    {
        // The pass header holds four clear-colour ints, the target name, then four more ints; only
        // the target is kept, and a pass with no target text is the screen.
        for (int n = 0; n < 4; n++) {
            i();  // clear colour
        }
        Text target = read_text();
        i(), i(), i(), i();  // size, transient, clear
        out.push_back(target.present ? "pass " + target.bytes : "pass screen");
        for (;;) {
            // The code is read raw to peek at it: anything but the end of the pass rewinds four
            // bytes so that the read_* helpers and code() consume the code themselves.
            int c = threadstream_unpack_int(stream);
            // A stream error also ends the pass, so truncated data cannot loop forever.
            if (c == record_end_pass || stream->error) {
                out.push_back("end");
                return;
            }
            stream->read_pos -= 4;
            switch (c) {
            case record_sprite:
                out.push_back("sprite " + read_sprite().path.bytes);
                break;
            case record_label:
                out.push_back("label " + read_label().text.bytes);
                break;
            case record_line: {
                LineRecord l = read_line();
                out.push_back("line " + std::to_string(static_cast<int>(l.x2)));
                break;
            }
            case record_solid:
                // The red channel identifies solids and borders, as in draw_solid(…, 1, 0, 0, 255)
                // giving "solid 1" and draw_border(…, 42, 0, 0, 255) giving "border 42".
                out.push_back("solid " + std::to_string(read_rect(record_solid).r));
                break;
            case record_border:
                out.push_back("border " + std::to_string(read_rect(record_border).r));
                break;
            case record_camera: {
                code();
                camera_record r{};
                r.flags = i(), r.x = f(), r.y = f(), r.zoom = f(), r.angle = f();
                // A camera record without the camera_active bit closes the camera; an active one
                // prints position, zoom and the raw flags truncated to ints.
                out.push_back(!(r.flags & camera_active)
                                  ? "camera end"
                                  : "camera " + std::to_string((int)r.x) + "," + std::to_string((int)r.y) + " zoom " +
                                        std::to_string((int)r.zoom) + " flags " + std::to_string(r.flags));
                break;
            }
            case record_clip: {
                code();
                clip_record r{};
                r.scope = i(), r.active = i(), r.x = f(), r.y = f(), r.w = f(), r.h = f();
                // The scope separates the pass's own clip from a clip opened by a primitive.
                const std::string scope = r.scope == clip_scope_pass ? "pass " : "primitive ";
                out.push_back(r.active ? "clip " + scope + std::to_string((int)r.w) + "x" + std::to_string((int)r.h)
                                       : "clip end " + scope);
                break;
            }
            case record_circle: {
                code();
                circle_record r{};
                // Circle records are copied raw from the stream as one struct after their code.
                std::memcpy(&r, stream->data + stream->read_pos, sizeof r);
                stream->read_pos += sizeof r;
                out.push_back("circle " + std::to_string((int)r.radius));
                break;
            }
            case record_polygon: {
                code();
                polygon_record r{};
                std::memcpy(&r, stream->data + stream->read_pos, sizeof r);
                // A polygon's points follow its struct at 8 bytes each, so a triangle skips 24
                // more bytes.
                stream->read_pos += sizeof r + (uint64_t)r.point_count * 8;
                out.push_back("polygon " + std::to_string(r.point_count));
                break;
            }
            // An unknown code ends the pass without "end", so the expected vector no longer
            // matches and the test shows where parsing went wrong.
            default:
                out.push_back("code " + std::to_string(c));
                return;
            }
        }
    }

    // Log lines the tick handed to the runtime.
    int log_lines_containing(const std::string &needle)
    {
        // The needle goes through inspect of an mruby string so that quotes and escapes in it form
        // a valid Ruby string literal inside the count block.
        return static_cast<int>(
            mrb_integer(eval("$log_messages.count { |m| m.include?(" + inspect(mrb_str_new_cstr(mrb, needle.c_str())) +
                             ") }")));
    }

    render_context ctx;
};

// The expected order follows the pass's collections in the walk's order; nil elements add nothing,
// and elements a packer cannot take reach the runtime fallback, whose label names the fallback and
// the element.
TEST_F(WalkTest, EachCollectionSendsItsElementsToTheirPackers)
{
    eval(R"(
        p = Pass.new
        p.solids << { x: 1 } << nil
        p.sprites << { path: 'hash.png', w: 1, h: 1 } << nil << Kor::OpenEntity.new({ path: 'open.png', w: 1 }) <<
                     Kor::StrictEntity.new(path: 'strict.png', w: 1, h: 1) << [0, 0, 1, 1, 'array.png'] <<
                     Sprite.new('object.png')
        p.static_sprites << { path: 'static.png', w: 1 }
        p.primitives << { primitive_marker: :sprite, path: 'marked.png', w: 1 } <<
                        { primitive_marker: :label, text: 'marked label' } <<
                        { primitive_marker: :line, x: 0, y: 0, x2: 7, y2: 7 } <<
                        { primitive_marker: :solid } <<
                        Drawn.new { |ffi| ffi.draw_border(0, 0, 1, 1, 42, 0, 0, 255) } <<
                        Caption.new('no marker')
        p.labels << { text: 'hash label' } << Kor::OpenEntity.new({ text: 'open label' }) << ['array label'] <<
                    Caption.new('object label')
        p.lines << { x: 0, y: 0, w: 5, h: 0 } << [1, 2, 3, 4]
        p.borders << { x: 9 }
        p.debug << { text: 'debug' }
        p.static_reserved << { text: 'reserved' }
        $runtime.passes_list = [p]
    )");
    // Examples of routing: an array sprite goes to draw_sprite, a primitive without a usable
    // marker and a plain Caption go to draw_primitive, and debug and static_reserved elements go
    // to draw_primitive too.
    const std::vector<std::string> expected = {
        "pass screen",
        "label draw_solid {:x=>1}",
        "sprite hash.png",
        "sprite open.png",
        "sprite strict.png",
        "label draw_sprite [0, 0, 1, 1, \"array.png\"]",
        "sprite object.png",
        "sprite static.png",
        "sprite marked.png",
        "label marked label",
        "line 7",
        "label draw_primitive {:primitive_marker=>:solid}",
        "border 42",
        "label draw_primitive #<Caption:",
        "label hash label",
        "label open label",
        "label draw_label [\"array label\"]",
        "label object label",
        "line 5",
        "label draw_line [1, 2, 3, 4]",
        "label draw_border {:x=>9}",
        "label draw_primitive {:text=>\"debug\"}",
        "label draw_primitive {:text=>\"reserved\"}",
        "end",
    };
    std::vector<std::string> got = tick();
    ASSERT_EQ(got.size(), expected.size()) << testing::PrintToString(got);
    for (size_t n = 0; n < expected.size(); n++) {
        // Only a prefix is compared, since the inspect text of the Caption object also holds its
        // address, which changes between runs.
        EXPECT_EQ(got[n].rfind(expected[n], 0), 0u) << got[n] << " should start with " << expected[n];
    }
}

// A primitive code at the top level would end the frame: primitives drawn during
// tick are drawn at the start of the screen pass instead, render targets first.
TEST_F(WalkTest, PrimitivesDrawnDuringTickLandInTheScreenPass)
{
    // The hook runs inside __sdl_tick__, so its draws and title happen during the tick, before the
    // walk starts.
    eval(R"(
        $runtime.on_tick = lambda do |ffi|
          ffi.draw_solid(0, 0, 5, 5, 1, 0, 0, 255)
          ffi.set_window_title('during tick')
          ffi.draw_sprite(0, 0, 5, 5, 'stray.png')
        end
        rt = Pass.new('rt')
        rt.sprites << { path: 'in_rt.png', w: 1 }
        screen = Pass.new
        screen.sprites << { path: 'in_screen.png', w: 1 }
        $runtime.passes_list = [rt, screen]
    )");
    // The title stays a top-level record ahead of the passes, while the solid and stray sprite
    // open the screen pass, before its own sprites and after the render target's pass.
    const std::vector<std::string> expected = {
        "title during tick", "pass rt",    "sprite in_rt.png", "end",
        "pass screen",       "solid 1",    "sprite stray.png", "sprite in_screen.png",
        "end",
    };
    EXPECT_EQ(tick(), expected);
    threadstream_free(stream);
    stream = nullptr;

    // Without a screen pass they are dropped, the frame stays whole, and the log
    // says why once.
    eval("$runtime.passes_list = $runtime.passes_list.take(1)");
    const std::vector<std::string> no_screen = {"title during tick", "pass rt", "sprite in_rt.png", "end"};
    EXPECT_EQ(tick(), no_screen);
    threadstream_free(stream);
    stream = nullptr;
    // A second tick still drops the draws, but the counts below stay at one, so the message is not
    // repeated.
    EXPECT_EQ(tick(), no_screen);
    EXPECT_EQ(log_lines_containing("outside a render pass (during tick"), 1);
    EXPECT_EQ(log_lines_containing("were dropped"), 1);
}

// A top-level record inside a pass would be read as primitive codes: commands
// made while the walk runs follow the passes record.
TEST_F(WalkTest, CommandsMadeWhileDrawingFollowThePasses)
{
    // The Drawn element sets the title and draws a solid while the walk is inside the first pass;
    // BrokenSprite raises when its path is read.
    eval(R"(
        p = Pass.new
        p.primitives << Drawn.new { |ffi| ffi.set_window_title('from draw_override'); ffi.draw_solid(0, 0, 1, 1, 3, 0, 0, 255) }
        p.sprites << BrokenSprite.new << { path: 'after.png', w: 1 }
        $runtime.passes_list = [p, Pass.new('second')]
    )");
    // Sprites come before primitives, so after.png precedes solid 3; the title made mid-walk only
    // appears after both passes.
    const std::vector<std::string> expected = {
        "pass screen", "sprite after.png", "solid 3", "end", "pass second", "end", "title from draw_override",
    };
    EXPECT_EQ(tick(), expected);
    EXPECT_EQ(log_lines_containing("no path"), 1) << "the broken sprite is reported and skipped";
}

// The camera's record comes before the world's collections and its end before
// the HUD; the pass's clip comes first and ends before the engine's overlay.
TEST_F(WalkTest, CameraCoversTheWorldAndThePassClipTheGame)
{
    // The pass has a camera and a clip, plus elements in world collections, in the HUD, in debug
    // and in reserved.
    eval(R"(
        p = Pass.new
        p.camera = { x: 1, y: 2, zoom: 3 }
        p.clip_rect = { x: 0, y: 0, w: 50, h: 40 }
        p.sprites << { path: 'world.png', w: 1 }
        p.circles << { radius: 2 } << Kor::OpenEntity.new({ radius: 4 })
        p.static_polygons << { points: [[0, 0], [1, 0], [0, 1]] }
        p.primitives << { primitive_marker: :circle, radius: 6 } << { primitive_marker: :polygon, points: [[0, 0], [2, 0], [0, 2], [2, 2]] }
        p.hud << { primitive_marker: :sprite, path: 'hud.png', w: 1 }
        p.static_hud << { primitive_marker: :circle, radius: 8 }
        p.debug << { text: 'debug' }
        p.reserved << { primitive_marker: :label, text: 'overlay' }
        $runtime.passes_list = [p]
    )");
    // Within the camera, primitives come before circles and static polygons; debug is still inside
    // the pass clip, and the reserved overlay comes after the clip ends.
    const std::vector<std::string> expected = {
        "pass screen",  "clip pass 50x40", "camera 1,2 zoom 3 flags 7", "sprite world.png", "circle 6",
        "polygon 4",    "circle 2",        "circle 4",                  "polygon 3",        "camera end",
        "sprite hud.png", "circle 8",      "label draw_primitive {:text=>\"debug\"}", "clip end pass ",
        "label overlay",  "end",
    };
    EXPECT_EQ(tick(), expected);
    threadstream_free(stream);
    stream = nullptr;

    // A camera without a usable view leaves the world out (said once); the HUD
    // is drawn. Without x and y, the camera keeps the pass's centre.
    eval("$runtime.passes_list[0].camera = { zoom: 0 }; $runtime.passes_list[0].clip_rect = nil");
    const std::vector<std::string> hidden = {
        "pass screen", "sprite hud.png", "circle 8", "label draw_primitive {:text=>\"debug\"}", "label overlay",
        "end",
    };
    EXPECT_EQ(tick(), hidden);
    threadstream_free(stream);
    stream = nullptr;
    // Ticking again with the same camera must not log the warning a second time.
    EXPECT_EQ(tick(), hidden);
    EXPECT_EQ(log_lines_containing("A camera's ~x~"), 1);
    threadstream_free(stream);
    stream = nullptr;
    eval("$runtime.passes_list[0].camera = { zoom: 2.5, angle: 30 }");
    // Index 1 is the camera because no clip is set now; zoom 2.5 shows as 2 because read_pass
    // casts to int.
    EXPECT_EQ(tick()[1], "camera 0,0 zoom 2 flags 1");

    // A clip of the pass that leaves nothing is written empty: the pass shows
    // nothing of the game.
    threadstream_free(stream);
    stream = nullptr;
    // With no camera, index 1 is the pass clip; a zero width makes both sides zero, so h 9 is
    // written as 0 as well.
    eval("$runtime.passes_list[0].camera = nil; $runtime.passes_list[0].clip_rect = { x: 0, y: 0, w: 0, h: 9 }");
    EXPECT_EQ(tick()[1], "clip pass 0x0");
}

} // namespace
