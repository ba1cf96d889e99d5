// Reloading the framework's geometry and Hash sources while a game runs (hot
// reload in development) must leave the native searches and the native Hash
// accessors in place: the Ruby fallbacks only fill gaps.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/irep.h>
#include <mruby/string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bindings/ffi.h"
#include "support/ruby_eval.h"

extern "C" const uint8_t main_ruby[];

namespace {

std::string framework_source(const char *name)
{
    std::ifstream file(std::string(KORVANE_SOURCE_DIR) + "/framework/korva/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class GeometryReloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        mrb_define_const(mrb, mrb->object_class, "Kor_VERSION", mrb_str_new_lit(mrb, "test"));
        mrb_load_irep(mrb, main_ruby);
        ASSERT_EQ(mrb->exc, nullptr) << "the framework image raised";
        ffi_init_geometry(mrb);
        ffi_init_hash(mrb);
        ASSERT_EQ(mrb->exc, nullptr);
    }

    void TearDown() override { mrb_close(mrb); }

    // The inspect text of the value, or "raised: " and the message.
    std::string run(const std::string &source)
    {
        kvn_test::RubyOutcome out = kvn_test::ruby_run(mrb, source);
        return out.raised ? "raised: " + out.message : out.inspect;
    }

    mrb_state *mrb = nullptr;
};

// Which of the searches and accessors are native (no source location).
constexpr const char *native_report = R"(
  names = [:find_collisions, :intersect_rect?, :find_intersect_rect, :find_all_intersect_rect,
           :find_intersect_rect_quad_tree, :find_intersect_rect_quadtree,
           :find_all_intersect_rect_quad_tree, :find_all_intersect_rect_quadtree]
  module_native = names.all? { |n| Kor::Geometry.method(n).source_location.nil? }
  instance_native = names.all? { |n| Kor::Geometry.instance_method(n).source_location.nil? }
  hash_native = [:x, :y, :w, :h, :path, :area].all? { |n| Hash.instance_method(n).source_location.nil? }
  [module_native, instance_native, hash_native, {x: 0, y: 0, w: 10, h: 10}.intersect_rect?({x: 10, y: 0, w: 5, h: 5}, 0)]
)";

TEST_F(GeometryReloadTest, ReloadedSourcesKeepTheNativeMethods)
{
    EXPECT_EQ(run(native_report), "[true, true, true, true]");
    EXPECT_EQ(run("{ speed: 3 }.speed"), "3");   // an accessor made at run time
    for (const char *file : {"geometry.rb", "ruby/hash.rb", "open_entity.rb", "strict_entity.rb"}) {
        std::string source = framework_source(file);
        ASSERT_FALSE(source.empty()) << file;
        EXPECT_EQ(run(source).rfind("raised: ", 0), std::string::npos) << file;
    }
    EXPECT_EQ(run(native_report), "[true, true, true, true]");
    EXPECT_EQ(run("[Hash.instance_method(:speed).source_location, { speed: 4 }.speed]"), "[nil, 4]");
    EXPECT_EQ(run("Kor::Geometry.find_collisions([{x: 0, y: 0, w: 2, h: 2}, {x: 1, y: 1, w: 2, h: 2}]).length"), "2");
}

// Without the native searches (an interpreter running the framework with only
// the Hash accessors installed) the Ruby searches stand in, module and instance
// forms alike.
TEST(GeometryFallbackTest, RubySearchesServeWithoutTheNativeOnes)
{
    mrb_state *mrb = mrb_open();
    ASSERT_NE(mrb, nullptr);
    mrb_define_const(mrb, mrb->object_class, "Kor_VERSION", mrb_str_new_lit(mrb, "test"));
    mrb_load_irep(mrb, main_ruby);
    ffi_init_hash(mrb);
    ASSERT_EQ(mrb->exc, nullptr);
    mrb_value value = mrb_load_string(mrb, R"(
      r = { x: 0, y: 0, w: 10, h: 10 }
      [Kor::Geometry.method(:intersect_rect?).source_location.nil?,
       Kor::Geometry.intersect_rect?(r, { x: 5, y: 5, w: 10, h: 10 }),
       r.intersect_rect?({ x: 10, y: 0, w: 1, h: 1 }, 0),
       r.find_all_intersect_rect(r, [r, r.dup]).length,
       Kor::Geometry.find_collisions([r, r.dup]).length]
    )");
    ASSERT_EQ(mrb->exc, nullptr);
    mrb_value text = mrb_inspect(mrb, value);
    EXPECT_EQ(std::string(RSTRING_PTR(text), RSTRING_LEN(text)), "[false, true, true, 1, 1]");
    mrb_close(mrb);
}

} // namespace
