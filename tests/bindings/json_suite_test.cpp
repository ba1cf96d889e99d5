// The JSON reader against the public JSON conformance suite
// (fixtures/json-test-suite): every y_ document accepted with the value a strict
// reader gives (fixtures/json_expected.txt, written by json_expected.py with
// Python's json), every n_ document refused, and the i_ documents, which a
// reader may take or refuse, never raising and never giving another value than
// the strict reader where both take them.
#include "ffi_fixture.h"

#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "bindings/ffi_data.h"
#include "formats/json.h"

namespace {

const std::string fixtures = KORVANE_SOURCE_DIR "/tests/bindings/fixtures/";

struct expectation {
    bool accept;
    std::string value;  // canonical, when accepted
};

std::map<std::string, expectation> load_expectations()
{
    std::map<std::string, expectation> table;
    std::ifstream in(fixtures + "json_expected.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, verdict, value;
        std::getline(fields, name, '\t');
        std::getline(fields, verdict, '\t');
        std::getline(fields, value);
        table[name] = {verdict == "accept", value};
    }
    return table;
}

std::string hex(const char *bytes, size_t length)
{
    std::string out;
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(bytes[i]));
        out += pair;
    }
    return out;
}

std::string float_text(double d)
{
    char text[40];
    std::snprintf(text, sizeof text, "f(%.17g)", d);
    return text;
}

// A script value in the fixture's canonical form (json_expected.py says how).
std::string canonical(mrb_state *mrb, mrb_value v)
{
    if (mrb_nil_p(v)) return "null";
    if (mrb_true_p(v)) return "true";
    if (mrb_false_p(v)) return "false";
    if (mrb_integer_p(v)) return "i(" + std::to_string(mrb_integer(v)) + ")";
    if (mrb_float_p(v)) return float_text(mrb_float(v));
    if (mrb_string_p(v)) return "s(" + hex(RSTRING_PTR(v), static_cast<size_t>(RSTRING_LEN(v))) + ")";
    std::string out;
    if (mrb_array_p(v)) {
        out = "[";
        for (mrb_int i = 0; i < RARRAY_LEN(v); ++i) {
            if (i) out += ",";
            out += canonical(mrb, mrb_ary_ref(mrb, v, i));
        }
        return out + "]";
    }
    if (mrb_hash_p(v)) {
        const mrb_value keys = mrb_hash_keys(mrb, v);
        out = "{";
        for (mrb_int i = 0; i < RARRAY_LEN(keys); ++i) {
            if (i) out += ",";
            const mrb_value key = mrb_ary_ref(mrb, keys, i);
            out += canonical(mrb, key) + ":" + canonical(mrb, mrb_hash_get(mrb, v, key));
        }
        return out + "}";
    }
    return "?";
}

// The expected text with each Float as the interpreter holds it: script Floats
// may keep fewer mantissa bits than a double, so each expected one is made a
// script Float too before the two are compared.
std::string as_script_floats(mrb_state *mrb, const std::string &expected)
{
    std::string out;
    size_t at = 0;
    for (size_t f; (f = expected.find("f(", at)) != std::string::npos;) {
        const size_t end = expected.find(')', f);
        out += expected.substr(at, f - at);
        const double d = std::strtod(expected.substr(f + 2, end - f - 2).c_str(), nullptr);
        out += float_text(mrb_float(mrb_float_value(mrb, d)));
        at = end + 1;
    }
    return out + expected.substr(at);
}

class JsonSuite : public ffi_test::FfiTest {
protected:
    struct outcome {
        bool accepted;
        std::string value;
    };

    // Reads one suite file; a raise fails the test.
    outcome read(const std::string &name)
    {
        const std::string text = kvn_test::read_os_file(fixtures + "json-test-suite/test_parsing/" + name);
        const int arena = mrb_gc_arena_save(mrb_);
        mrb_value value;
        json_error error{};
        const int ok = ffi_json_read(mrb_, text.data(), text.size(), &value, &error);
        EXPECT_EQ(mrb_->exc, nullptr) << "raised";
        mrb_->exc = nullptr;
        outcome result{ok != 0, ok ? canonical(mrb_, value) : ""};
        mrb_gc_arena_restore(mrb_, arena);
        return result;
    }

    const std::map<std::string, expectation> expected = load_expectations();

    size_t count(char kind) const
    {
        size_t n = 0;
        for (const auto &[name, e] : expected) n += name[0] == kind;
        return n;
    }
};

TEST_F(JsonSuite, EveryValidDocumentGivesTheStrictReadersValue)
{
    ASSERT_EQ(count('y'), 95u);
    for (const auto &[name, e] : expected) {
        if (name[0] != 'y') continue;
        SCOPED_TRACE(name);
        ASSERT_TRUE(e.accept) << "the expectations say a y_ document is not JSON";
        const outcome got = read(name);
        EXPECT_TRUE(got.accepted);
        EXPECT_EQ(got.value, as_script_floats(mrb_, e.value));
    }
}

TEST_F(JsonSuite, EveryInvalidDocumentIsRefused)
{
    ASSERT_EQ(count('n'), 188u);
    for (const auto &[name, e] : expected) {
        if (name[0] != 'n') continue;
        SCOPED_TRACE(name);
        const outcome got = read(name);
        EXPECT_FALSE(got.accepted) << "gave " << got.value;
    }
}

TEST_F(JsonSuite, DocumentsLeftToTheReaderNeverGarble)
{
    ASSERT_EQ(count('i'), 35u);
    for (const auto &[name, e] : expected) {
        if (name[0] != 'i') continue;
        SCOPED_TRACE(name);
        const outcome got = read(name);
        if (got.accepted && e.accept) {
            EXPECT_EQ(got.value, as_script_floats(mrb_, e.value));
        }
        // Text that is not UTF-8 (UTF-16, Latin-1, broken sequences) is
        // refused rather than read as something else.
        if (name.find("utf16") != std::string::npos || name.find("UTF-16") != std::string::npos ||
            !e.accept) {
            EXPECT_FALSE(got.accepted) << "gave " << got.value;
        }
    }
}

// A refused document says where (1-based line and byte column) and why, in
// one log line.
TEST_F(JsonSuite, RefusalsSayWhereAndWhy)
{
    const struct {
        const char *text;
        size_t line, column;
        const char *why;
    } cases[] = {
        {"{\"a\": 1,\n \"b\": 2,\n}", 3, 1, "member name"},
        {"[1, 2]\n\n  [3]", 3, 3, "after the value"},
        {"[01]", 1, 2, "start with 0"},
        {"[\"a\tb\"]", 1, 4, "control character"},
        {"{\"k\": \"\\uqqqq\"}", 1, 8, "four hexadecimal digits"},
        {"[\"caf\xe9\"]", 1, 6, "not UTF-8"},
        {"[\"open", 1, 7, "ends inside a string"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        json_document document;
        json_error error{};
        ASSERT_EQ(json_read(c.text, std::strlen(c.text), &document, &error), 0);
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.column, c.column);
        EXPECT_NE(std::string(error.message).find(c.why), std::string::npos) << error.message;

        ffi_test::drain_log();
        // One call, kept: mrb_nil_p reads its argument twice.
        const mrb_value refused = ffi_json_parse(mrb_, c.text, std::strlen(c.text));
        EXPECT_TRUE(mrb_nil_p(refused));
        const auto lines = ffi_test::drain_log();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].message.find("line " + std::to_string(c.line) + ", column " + std::to_string(c.column)),
                  std::string::npos)
            << lines[0].message;
    }
}

}  // namespace
