// Regexp, MatchData and the String pattern methods on the edges the reference
// comparison (tests/e2e/ruby_oracle_test.cpp) cannot show: patterns that never
// finish, bytes that are not UTF-8, blocks that raise or change the text, a
// second initialisation, and the literal cache.
#include "bindings/ffi_fixture.h"

#include <dlfcn.h>
#include <regex.h>

#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/variable.h>

namespace ffi_test {
namespace {

class RegexpTest : public FfiTest {};

struct Raising {
    const char *code;
    const char *error_class;
    const char *message;   // a part of it; empty: not checked
};

// Backtracking that would run for minutes stops at the retry limits with a
// RegexpError; the suite's timeout is the bound on time.
TEST_F(RegexpTest, CatastrophicPatternsStopWithRegexpError)
{
    const Raising cases[] = {
        {"/(a+)+$/ =~ ('a' * 30) + 'b'", "RegexpError", "backtracks too much"},
        {"('a' * 40 + '!').match?(/^(a|a)*$/)", "RegexpError", "backtracks too much"},
        {"('a' * 28 + '!').gsub(/^(\\w+\\s?)*$/, '')", "RegexpError", ""},
        {"('ab' * 20 + '!').scan(/(a|b|ab)*$/)", "RegexpError", ""},
    };
    for (const Raising &c : cases) {
        Outcome out = run(c.code);
        EXPECT_TRUE(out.raised) << c.code << " gave " << out.inspect;
        EXPECT_EQ(out.error_class, c.error_class) << c.code << ": " << out.message;
        EXPECT_NE(out.message.find(c.message), std::string::npos) << c.code << ": " << out.message;
    }
    // The interpreter and the engine go on.
    EXPECT_EQ(eval("('a' * 30 + 'b') =~ /b/"), "30");
}

TEST_F(RegexpTest, BadPatternsRaiseRegexpErrorWithThePattern)
{
    const Raising cases[] = {
        {"Regexp.new('(')", "RegexpError", "end pattern with unmatched parenthesis: /(/"},
        {"Regexp.new('[a')", "RegexpError", "premature end of char-class: /[a/"},
        {"Regexp.new('a/b)')", "RegexpError", ": /a\\/b)/"},
        {"Regexp.new('\\xzz')", "RegexpError", "invalid hex escape: /\\xzz/"},
        {"Regexp.new('\\u{110000}')", "RegexpError", "invalid Unicode range: /\\u{110000}/"},
        {"Regexp.new('(?<n>a)\\k<m>')", "RegexpError", "undefined name <m> reference"},
        {"eval('/(/')", "RegexpError", "unmatched parenthesis"},
        {"Regexp.new(5)", "TypeError", ""},
    };
    for (const Raising &c : cases) {
        Outcome out = run(c.code);
        EXPECT_EQ(out.error_class, c.error_class) << c.code << ": " << out.message << out.inspect;
        EXPECT_NE(out.message.find(c.message), std::string::npos) << c.code << ": " << out.message;
    }
}

// Subjects must be UTF-8 for a Regexp (as in Ruby); literal String patterns
// and replacements may hold any bytes.
TEST_F(RegexpTest, InvalidUtf8SubjectsRaiseArgumentErrorWithoutReadingPastTheText)
{
    const char *subjects[] = {"\"a\\xff\"", "\"\\xe3\\x81\"", "\"ok\\xf4\\x90\\x80\\x80\"", "\"\\xed\\xa0\\x80\"",
                              "\"\\xc0\\xaf\"", "\"abc\\xe3\""};
    const char *calls[] = {"=~ /./", ".match(/x/)", ".match?(/x/)", ".gsub(/x/, '')", ".sub!(/x/, '')", ".scan(/./)",
                           ".split(/,/)", ".index(/x/)", ".rindex(/x/)", "[/x/]", ".start_with?(/x/)", ".partition(/x/)"};
    for (const char *subject : subjects) {
        for (const char *call : calls) {
            std::string code = std::string(subject) + (call[0] == '=' ? " " : "") + call;
            Outcome out = run(code);
            EXPECT_EQ(out.error_class, "ArgumentError") << code << " gave " << out.inspect;
            EXPECT_EQ(out.message, "invalid byte sequence in UTF-8") << code;
        }
    }
    EXPECT_EQ(eval("\"a\\xffb\".gsub('b', 'c').bytes"), "[97, 255, 99]");
    EXPECT_EQ(eval("\"a\\xffb,c\".split(',').size"), "2");
    EXPECT_EQ(eval("'ab'.gsub(/b/, \"\\xfe\").bytes"), "[97, 254]");
    // Empty matches of a literal "" pattern step over an invalid byte as one.
    EXPECT_EQ(eval("\"\\xff\\xfe\".gsub('', '-').bytes"), "[45, 255, 45, 254, 45]");
}

TEST_F(RegexpTest, BlocksThatRaiseOrChangeTheTextLeaveNothingBehind)
{
    // A raise out of the block skips the native frame: the scratch match
    // belongs to the garbage collector (the sanitizer run checks for leaks).
    Outcome out = run("500.times { begin; 'a1b2'.gsub(/\\d/) { raise 'stop' }; rescue; end }; "
                      "500.times { begin; 'a1b2'.scan(/\\d/) { raise 'stop' }; rescue; end }; "
                      "begin; 'a,b'.split(/,/) { raise 'stop' }; rescue => e; e.message; end");
    EXPECT_FALSE(out.raised) << out.message;
    EXPECT_EQ(out.inspect, "\"stop\"");

    // The block grows the text it is matched against: matching goes on over
    // the text as it was when gsub began.
    EXPECT_EQ(eval("s = 'aaaa'.dup; r = s.gsub(/a/) { s << 'a' * 100; 'x' }; [r, s.size]"), "[\"xxxx\", 404]");
    EXPECT_EQ(eval("s = 'a1b2'.dup; r = s.scan(/\\d/) { s.replace('') }; [r.size, s]"), "[0, \"\"]");
    // Matching inside the block does not disturb the outer walk.
    EXPECT_EQ(eval("'a1b2'.gsub(/\\d/) { |d| 'x9y'.sub(/\\d/, ''); 'q7'.scan(/\\d/); d * 2 }"), "\"a11b22\"");
    // A MatchData keeps its text when the original changes afterwards.
    EXPECT_EQ(eval("s = 'hello'.dup; m = s.match(/l+/); s.replace('xx'); [m[0], m.pre_match, m.post_match]"),
              "[\"ll\", \"he\", \"o\"]");
}

TEST_F(RegexpTest, LiteralsAreCompiledOnceAndFrozen)
{
    EXPECT_EQ(eval("Array.new(5) { /ab+c/i }.map(&:object_id).uniq.size"), "1");
    EXPECT_EQ(eval("[/x/.frozen?, Regexp.new('x').frozen?, /x/i.equal?(/x/)]"), "[true, false, false]");
    // Patterns built from changing text do not pile up.
    eval("2000.times { |i| /item#{i}/ }");
    mrb_value klass = mrb_obj_value(mrb_class_get(mrb_, "Regexp"));
    mrb_value caches = mrb_iv_get(mrb_, klass, mrb_intern_lit(mrb_, "literal_cache"));
    ASSERT_TRUE(mrb_array_p(caches));
    EXPECT_LE(mrb_hash_size(mrb_, mrb_ary_entry(caches, 0)), 512);
    EXPECT_EQ(eval("/item1999/.match?('item1999')"), "true");
}

// ffi_init may run again on the same interpreter: the replaced String methods
// must still reach the interpreter's own implementations, not themselves.
TEST_F(RegexpTest, SecondInitialisationKeepsTheOriginalStringMethods)
{
    ffi_init(&game_record_, nullptr);
    ASSERT_EQ(mrb_->exc, nullptr);
    EXPECT_EQ(eval("['hello'[1], 'hello'[1, 3], 'hello'.index('l'), 'hello'.rindex('l'), 'a-b'.partition('-'), "
                   "'a-b'.rpartition('-'), 'hello'.dup.slice!(0), 'hello'.slice(1..2), 'hello'[/l+/]]"),
              "[\"e\", \"ell\", 2, 3, [\"a\", \"-\", \"b\"], [\"a\", \"-\", \"b\"], \"h\", \"el\", \"ll\"]");
}

// Objects made without a pattern or a match answer TypeError, not a crash.
TEST_F(RegexpTest, UninitialisedObjectsRaiseTypeError)
{
    EXPECT_EQ(run("MatchData.new").error_class, "NoMethodError");
    const char *calls[] = {"Regexp.allocate.source", "Regexp.allocate.match?('x')", "Regexp.allocate =~ 'x'",
                           "MatchData.allocate[0]", "MatchData.allocate.pre_match", "Regexp.union(Regexp.allocate)",
                           "'abc'.gsub(Regexp.allocate, '')"};
    for (const char *call : calls) {
        Outcome out = run(call);
        EXPECT_EQ(out.error_class, "TypeError") << call << " gave " << out.inspect;
    }
}

// Oniguruma also exports POSIX regcomp and regexec; they must not replace the C
// library's, which other libraries in the process (the GL driver) call.
TEST_F(RegexpTest, ThePosixRegexFunctionsStayTheCLibrarys)
{
    EXPECT_EQ(eval("'a1' =~ /\\d/"), "1");
    for (void *function : {reinterpret_cast<void *>(&regcomp), reinterpret_cast<void *>(&regexec)}) {
        Dl_info info{};
        ASSERT_NE(dladdr(function, &info), 0);
        ASSERT_NE(info.dli_fname, nullptr);
        EXPECT_EQ(std::string(info.dli_fname).find("libonig"), std::string::npos) << info.dli_fname;
    }
    regex_t posix;
    ASSERT_EQ(regcomp(&posix, "^[a-z]+[0-9]$", REG_EXTENDED | REG_NOSUB), 0);
    EXPECT_EQ(regexec(&posix, "abc1", 0, nullptr, 0), 0);
    EXPECT_EQ(regexec(&posix, "abc", 0, nullptr, 0), REG_NOMATCH);
    regfree(&posix);
}

} // namespace
} // namespace ffi_test
