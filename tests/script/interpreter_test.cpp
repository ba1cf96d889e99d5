// The interpreter built with korvane's configuration (-DKORVANE_MRUBY_SOURCE=ON):
// Floats keep every bit of their double, across the C boundary too, Strings
// count characters, Integers have 64 bits. The distribution's interpreter
// truncates Floats and counts bytes, so with it these are skipped.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <cstring>
#include <string>

namespace {

#ifndef KORVANE_MRUBY_SOURCE
#define SKIP_WITH_THE_DISTRIBUTIONS_INTERPRETER() \
    GTEST_SKIP() << "the distribution's interpreter: configure with -DKORVANE_MRUBY_SOURCE=ON"
#else
#define SKIP_WITH_THE_DISTRIBUTIONS_INTERPRETER() (void)0
#endif

struct Interpreter {
    mrb_state *mrb = mrb_open();
    ~Interpreter() { mrb_close(mrb); }

    // The value of the source, or what it raised, as inspect text.
    std::string inspect(const char *source)
    {
        mrb_value value = mrb_load_string(mrb, source);
        if (mrb->exc) {
            value = mrb_obj_value(mrb->exc);
            mrb->exc = nullptr;
            return "raised " + text(mrb_funcall(mrb, value, "inspect", 0));
        }
        return text(mrb_funcall(mrb, value, "inspect", 0));
    }

    std::string text(mrb_value string) { return std::string(RSTRING_PTR(string), RSTRING_LEN(string)); }
};

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(InterpreterFloats, KeepEveryBitOfTheDoubleInTextAndAcrossTheCBoundary)
{
    SKIP_WITH_THE_DISTRIBUTIONS_INTERPRETER();
    Interpreter ruby;
    ASSERT_NE(ruby.mrb, nullptr);

    // Ruby's text of a literal and of a parsed string reads back as written.
    EXPECT_EQ(ruby.inspect("8.51525"), "8.51525");
    EXPECT_EQ(ruby.inspect("'8.51525'.to_f.to_s"), "\"8.51525\"");

    // A double from C comes back from Ruby unchanged, also after arithmetic in
    // Ruby and a store in an Array.
    const double values[] = {8.51525, 0.1, 1.0 / 3.0, 1e308, 4.9e-324, -2.5e-17};
    for (double value : values) {
        mrb_value array = mrb_ary_new(ruby.mrb);
        mrb_funcall(ruby.mrb, array, "push", 1, mrb_float_value(ruby.mrb, value));
        mrb_value back = mrb_funcall(ruby.mrb, array, "first", 0);
        ASSERT_TRUE(mrb_float_p(back)) << value;
        EXPECT_TRUE(same_bits(mrb_float(back), value)) << value << " came back as " << mrb_float(back);
    }
    mrb_value sum = mrb_load_string(ruby.mrb, "0.1 + 0.2");
    ASSERT_TRUE(mrb_float_p(sum));
    EXPECT_TRUE(same_bits(mrb_float(sum), 0.1 + 0.2));

    // A literal is read to the nearest double, as C reads it.
    const struct {
        const char *source;
        double value;
    } literals[] = {{"0.75", 0.75}, {"8.51525", 8.51525}, {"1.0e-5", 1.0e-5}, {"123456.789", 123456.789}};
    for (const auto &literal : literals) {
        mrb_value read = mrb_load_string(ruby.mrb, literal.source);
        ASSERT_TRUE(mrb_float_p(read)) << literal.source;
        EXPECT_TRUE(same_bits(mrb_float(read), literal.value))
            << literal.source << " read as " << ruby.inspect((std::string("[") + literal.source + "].pack('G').unpack('H*')").c_str());
    }
}

struct RubyCase {
    const char *source;
    const char *inspect;
};

TEST(InterpreterStrings, CountAndCutCharactersNotBytes)
{
    SKIP_WITH_THE_DISTRIBUTIONS_INTERPRETER();
    Interpreter ruby;
    const RubyCase cases[] = {
        {"'héllo'.size", "5"},
        {"'héllo'.bytesize", "6"},
        {"'héllo'[1]", "\"é\""},
        {"'héllo'[1, 3]", "\"éll\""},
        {"'héllo'.reverse", "\"olléh\""},
        {"'héllo'.index('l')", "2"},
        {"'héllo'.each_char.to_a.size", "5"},
        {"'né'.ljust(4, '.')", "\"né..\""},
        {"'né'.rjust(4)", "\"  né\""},
        {"'né'.center(4, '*')", "\"*né*\""},
    };
    for (const RubyCase &c : cases) {
        EXPECT_EQ(ruby.inspect(c.source), c.inspect) << c.source;
    }
}

TEST(InterpreterIntegers, HaveSixtyFourBits)
{
    SKIP_WITH_THE_DISTRIBUTIONS_INTERPRETER();
    Interpreter ruby;
    EXPECT_EQ(ruby.inspect("2**62 + (2**62 - 1)"), "9223372036854775807");
    EXPECT_EQ(ruby.inspect("(-2**62) * 2"), "-9223372036854775808");
    mrb_value big = mrb_load_string(ruby.mrb, "2**40 + 1");
    ASSERT_TRUE(mrb_integer_p(big));
    EXPECT_EQ(mrb_integer(big), (int64_t{1} << 40) + 1);
}

// What the code generator refuses is a ScriptError naming the file and line; an
// Integer literal too long for it (no big integers) raises where it runs and
// leaves the rest of the file loadable.
TEST(InterpreterCompiler, RefusalsNameTheFileAndLine)
{
    SKIP_WITH_THE_DISTRIBUTIONS_INTERPRETER();
    Interpreter ruby;
    std::string locals = "x = 1\ndef many\n";
    for (int i = 0; i < 300; ++i) {
        locals += "v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    }
    locals += "end\n";
    mrbc_context *context = mrbc_context_new(ruby.mrb);
    mrbc_filename(ruby.mrb, context, "app/locals.rb");
    mrb_load_string_cxt(ruby.mrb, locals.c_str(), context);
    mrbc_context_free(ruby.mrb, context);
    ASSERT_NE(ruby.mrb->exc, nullptr);
    mrb_value refused = mrb_obj_value(ruby.mrb->exc);
    ruby.mrb->exc = nullptr;
    EXPECT_STREQ(mrb_obj_classname(ruby.mrb, refused), "ScriptError");
    const std::string message = ruby.text(mrb_funcall(ruby.mrb, refused, "message", 0));
    EXPECT_EQ(message.rfind("app/locals.rb:", 0), 0u) << message;
    EXPECT_NE(message.find("too many local variables"), std::string::npos) << message;

    const std::string digits(300, '9');
    EXPECT_EQ(ruby.inspect(("a = 1\nb = (" + digits + " rescue $!.class)\n[a, b]").c_str()), "[1, RangeError]");
}

}  // namespace
