/*
 * Tests load_cvars_from_file, which reads key = value lines from a temporary directory mounted
 * through a PhysFS session. Each test checks the cvars a file sets and the log lines it leaves: a
 * warning for each invalid line, an error for a locked cvar, and debug lines for progress. Keys
 * that no cvar is registered under stay pending until a later registration picks them up, and
 * cvar_warn_unregistered names those still left over.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/cvar.h"
#include "config_fixture.h"
#include "support/fs_fixture.h"

namespace {

class CvarFileTest : public ConfigTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, so the log is live before the session mounts the temp
        // directory that later file names are relative to.
        ConfigTest::SetUp();
        session_ = std::make_unique<kvn_test::PhysfsSession>(std::vector<std::string>{dir_.path()});
        ASSERT_TRUE(session_->ok()) << session_->error();
    }
    void TearDown() override
    {
        // The cvars and the log are shut down before the session goes, the reverse of SetUp.
        ConfigTest::TearDown();
        session_.reset();
    }

    kvn_test::TempDir dir_;
    std::unique_ptr<kvn_test::PhysfsSession> session_;
};

// One line per case; the line endings vary by test parameter.
const std::vector<std::string> mixed_lines = {
    "  spaced.key \t=  a value = with equals  \t",  // 1
    "=starts.with.equals",                         // 2 invalid
    "no equals sign here",                         // 3 invalid
    "# comment = ignored",                         // 4
    "   ; also = ignored",                         // 5
    "",                                            // 6
    "   \t ",                                      // 7
    "empty.value =",                               // 8
    "registered.int = 12",                         // 9
    "locked.int = 99",                             // 10
    "  =  ",                                       // 11 invalid
    "registered.int = 13",                         // 12: the last line wins
};

// The ending follows every line, the last one included, so the file ends with a line ending.
std::string join(const std::vector<std::string> &lines, const std::string &ending)
{
    std::string text;
    for (const std::string &line : lines) {
        text += line + ending;
    }
    return text;
}

class CvarFileLineEndings : public CvarFileTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(CvarFileLineEndings, LinesAreSplitTrimmedAndNumberedAlike)
{
    // The same lines are written with LF, CRLF or CR endings, and every ending must give the same
    // warning line numbers.
    dir_.write("cvars.txt", join(mixed_lines, GetParam()));
    int32_t registered = 0;
    int32_t locked = 5;
    ASSERT_TRUE(cvar_register_int("registered.int", "", &registered, 0));
    ASSERT_TRUE(cvar_register_int("locked.int", "", &locked, 5));
    ASSERT_TRUE(cvar_lock("locked.int"));
    // Drops the lines logged by registering and locking, so the checks below see only what loading
    // logged.
    take_log();

    ASSERT_TRUE(load_cvars_from_file("cvars.txt"));
    std::vector<logged_line> log = take_log();

    EXPECT_EQ(messages_at(log, log_level_warn),
              (std::vector<std::string>{"cvars.txt: invalid data on line 2, ignored",
                                        "cvars.txt: invalid data on line 3, ignored",
                                        "cvars.txt: invalid data on line 11, ignored"}));
    EXPECT_EQ(messages_at(log, log_level_error),
              std::vector<std::string>{"Refusing to set locked cvar 'locked.int' to '99'"});
    EXPECT_EQ(count_lines(log, log_level_debug, "Loading cvars from file 'cvars.txt' ..."), 1);
    // Key and value are trimmed on both sides, and the value keeps its inner '=' because only the
    // first '=' splits a line.
    EXPECT_EQ(count_lines(log, log_level_debug, "File 'cvars.txt' line 1 setting cvar 'spaced.key' to 'a value = with equals'"), 1);
    EXPECT_EQ(count_lines(log, log_level_debug, "File 'cvars.txt' complete"), 1);
    EXPECT_EQ(log.back().message, "File 'cvars.txt' complete");

    EXPECT_EQ(registered, 13);
    EXPECT_EQ(locked, 5);

    // Unknown keys became pending: registering them now picks the file's values.
    // (The registry's own slots: a local string variable would dangle at cvar_quit.)
    ASSERT_TRUE(cvar_register("spaced.key", cvar_type_string, "", nullptr, "default"));
    ASSERT_TRUE(cvar_register("empty.value", cvar_type_string, "", nullptr, "default"));
    EXPECT_STREQ(*cvar_get_string("spaced.key"), "a value = with equals");
    EXPECT_STREQ(*cvar_get_string("empty.value"), "");

    // Comment lines never reach cvar_set, not even as pending names.
    ASSERT_TRUE(cvar_register("# comment", cvar_type_string, "", nullptr, "untouched"));
    EXPECT_STREQ(*cvar_get_string("# comment"), "untouched");
}

INSTANTIATE_TEST_SUITE_P(Endings, CvarFileLineEndings, ::testing::Values("\n", "\r\n", "\r"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             const std::string ending = info.param;
                             // Gives the three instances the readable names LF, CRLF and CR.
                             return ending == "\n" ? std::string("LF") : ending == "\r\n" ? "CRLF" : "CR";
                         });

TEST_F(CvarFileTest, MissingFileIsSkippedSilently)
{
    // A missing file returns false and logs nothing at all, not even a debug line.
    EXPECT_FALSE(load_cvars_from_file("nothing_here.txt"));
    EXPECT_TRUE(take_log().empty());
}

TEST_F(CvarFileTest, LastLineWithoutNewlineCounts)
{
    // Only a is unregistered and becomes pending; b, on the unterminated last line, must still be
    // applied.
    dir_.write("user_cvars.txt", "a = 1\nb = 2");
    int32_t b = 0;
    ASSERT_TRUE(cvar_register_int("b", "", &b, 0));
    ASSERT_TRUE(load_cvars_from_file("user_cvars.txt"));
    EXPECT_EQ(b, 2);
}

// A UTF-8 byte-order mark (some editors start every file with one) belongs to
// no key: the first line is read as if it were not there.
TEST_F(CvarFileTest, ByteOrderMarkBeforeTheFirstKeyIsIgnored)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mark, LF", "\xEF\xBB\xBF" "first = 3\nsecond = 4\n"},
        {"mark, CRLF", "\xEF\xBB\xBF" "first = 3\r\nsecond = 4\r\n"},
        {"no mark", "first = 3\nsecond = 4\n"},
    };
    // Each case registers fresh cvars and ends with cvar_quit, so the next case starts from an
    // empty registry.
    for (const auto &[name, text] : cases) {
        int32_t first = 0;
        int32_t second = 0;
        ASSERT_TRUE(cvar_register_int("first", "", &first, 0));
        ASSERT_TRUE(cvar_register_int("second", "", &second, 0));
        dir_.write("cvars.txt", text);
        take_log();
        ASSERT_TRUE(load_cvars_from_file("cvars.txt"));
        EXPECT_EQ(first, 3) << name;
        EXPECT_EQ(second, 4) << name;
        // No warning means the mark was not read as part of an invalid first line.
        EXPECT_TRUE(messages_at(take_log(), log_level_warn).empty()) << name;
        cvar_quit();
    }
}

// Values still pending at the end of start-up name a cvar nobody registered:
// each is warned about once, in the order the sources set them.
TEST_F(CvarFileTest, UnregisteredValuesAreNamedInWarnings)
{
    int32_t known = 0;
    ASSERT_TRUE(cvar_register_int("known", "", &known, 0));
    ASSERT_TRUE(cvar_set("typo.one", "1"));
    ASSERT_TRUE(cvar_set("known", "2"));
    ASSERT_TRUE(cvar_set("typo.two", "x"));
    ASSERT_TRUE(cvar_set("typo.one", "3"));  // the latest value is named
    take_log();

    // Two: typo.one is named once, with its latest value, and known is left out because it was
    // registered.
    EXPECT_EQ(cvar_warn_unregistered(), 2);
    EXPECT_EQ(messages_at(take_log(), log_level_warn),
              (std::vector<std::string>{
                  "Cvar 'typo.one' was set to '3', but no cvar of that name exists (check its spelling). The value "
                  "is kept in case the game registers it later.",
                  "Cvar 'typo.two' was set to 'x', but no cvar of that name exists (check its spelling). The value "
                  "is kept in case the game registers it later."}));
    int32_t late = 0;
    ASSERT_TRUE(cvar_register_int("typo.two", "", &late, 0));
    // Registering typo.two takes its pending value, which leaves only typo.one to warn about.
    EXPECT_EQ(cvar_warn_unregistered(), 1) << "a value is still taken by a later registration";
}

}  // namespace
