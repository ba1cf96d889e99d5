/*
 * Tests loading the game metadata file into cvars. SetUp opens a filesystem session on a temporary
 * directory, registers the game_metadata cvars and drains the log. Each test then writes a
 * key=value file under metadata/, loads it and checks the cvar values, their lock state and what
 * was logged. Cases cover registration defaults, key matching, derived package ids, the reset on
 * reload, forced marker cvars, and store-publishing keys that end the process.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/cvar.h"
#include "config/metadata.h"
#include "config_fixture.h"
#include "support/fs_fixture.h"

namespace {

// The cvar names that registration is expected to create. Tests loop over them to check that each
// name ends up locked.
const char *const metadata_names[] = {
    "game_metadata.devid",         "game_metadata.devtitle",       "game_metadata.gameid",
    "game_metadata.gametitle",     "game_metadata.version",        "game_metadata.icon",
    "game_metadata.readme",        "game_metadata.deployment",     "game_metadata.compile_ruby",
    "game_metadata.packageid",     "game_metadata.vrmode",         "game_metadata.hd",
    "game_metadata.allscreen",     "game_metadata.hd_letterbox",   "game_metadata.hd_max_scale",
    "game_metadata.allscreen_max_scale", "game_metadata.scale_quality", "game_metadata.highdpi",
    "game_metadata.orientation",   "game_metadata.sprites_directory", "game_metadata.remote_hotload",
    "game_metadata.ignore_directories",
};

// A file with only these five keys loads successfully. Tests append lines to it, so any warning or
// failure comes from the appended part.
const std::string required =
    "devid=mycompany\n"
    "devtitle=My Company\n"
    "gameid=mygame\n"
    "gametitle=My Game\n"
    "version=2.1\n";

class MetadataTest : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        // Both path arguments are the temporary directory, so files written through dir_ are the
        // ones load_metadata reads.
        session_ = std::make_unique<kvn_test::PhysfsSession>(std::vector<std::string>{dir_.path()}, dir_.path());
        ASSERT_TRUE(session_->ok()) << session_->error();
        // Registration's own log output is discarded here, so each test's log checks start empty.
        ASSERT_TRUE(register_metadata_cvars());
        take_log();
    }
    void TearDown() override
    {
        ConfigTest::TearDown();
        session_.reset();
    }
    // Writes the file at the fixed path and returns load_metadata's result. Tests treat it as true
    // only when every required field was present.
    int load(const std::string &contents)
    {
        dir_.write("metadata/game_metadata.txt", contents);
        return load_metadata("metadata/game_metadata.txt");
    }

    kvn_test::TempDir dir_;
    std::unique_ptr<kvn_test::PhysfsSession> session_;
};

// Registration alone, before any file is loaded, already locks every name and sets the defaults.
// cvar_get_bool and cvar_get_int return the address of the global bound to the cvar. cvar_get
// reports the cvar's type and description.
TEST_F(MetadataTest, RegistrationGivesLockedDefaults)
{
    for (const char *name : metadata_names) {
        EXPECT_TRUE(cvar_islocked(name)) << name;
    }
    EXPECT_STREQ(cvar_game_metadata_devid, "korvane");
    EXPECT_STREQ(cvar_game_metadata_devtitle, "Korvane Works");
    EXPECT_STREQ(cvar_game_metadata_gameid, "hello-SDL");
    EXPECT_STREQ(cvar_game_metadata_icon, "metadata/icon.png");
    EXPECT_STREQ(cvar_game_metadata_readme, "");
    EXPECT_STREQ(cvar_game_metadata_orientation, "landscape");
    EXPECT_EQ(cvar_game_metadata_hd_letterbox, 1);
    EXPECT_EQ(cvar_game_metadata_allscreen_max_scale, 100);
    EXPECT_EQ(cvar_get_bool("game_metadata.hd"), &cvar_game_metadata_hd);
    EXPECT_EQ(cvar_get_int("game_metadata.vrmode"), &cvar_game_metadata_vrmode);
    int type = 0;
    const char *description = nullptr;
    cvar_get("game_metadata.deployment", &type, &description);
    EXPECT_EQ(type, cvar_type_bool);
    EXPECT_STREQ(description, "True if this is a production build");
}

// Keys match without regard to case and are trimmed around '='. Only the first '=' splits a line,
// so "gametitle = My Game = Deluxe" gives "My Game = Deluxe". With no packageid line, the package
// id is "org." + devid + "." + gameid. Comment and blank lines draw no warning.
TEST_F(MetadataTest, FullFileSetsCvarsDerivesPackageIdAndLocksAgain)
{
    ASSERT_TRUE(load("# my game\n"
                     "DevID = mycompany\n"
                     "devtitle=My Company\n"
                     "GaMeId=mygame\n"
                     "gametitle = My Game = Deluxe\n"
                     "version=2.1\n"
                     "\n"
                     "hd=true\n"
                     "vrmode=2\n"
                     "orientation=portrait\n"
                     "allscreen_max_scale=250\n"));
    EXPECT_STREQ(cvar_game_metadata_devid, "mycompany");
    EXPECT_STREQ(cvar_game_metadata_gameid, "mygame");
    EXPECT_STREQ(cvar_game_metadata_gametitle, "My Game = Deluxe");
    EXPECT_STREQ(cvar_game_metadata_version, "2.1");
    EXPECT_STREQ(cvar_game_metadata_packageid, "org.mycompany.mygame");
    EXPECT_STREQ(cvar_game_metadata_orientation, "portrait");
    EXPECT_EQ(cvar_game_metadata_hd, 1);
    EXPECT_EQ(cvar_game_metadata_vrmode, 2);
    EXPECT_EQ(cvar_game_metadata_allscreen_max_scale, 250);
    EXPECT_TRUE(messages_at(take_log(), log_level_warn).empty());

    for (const char *name : metadata_names) {
        EXPECT_TRUE(cvar_islocked(name)) << name;
        // Setting a locked cvar fails and logs one error per attempt; the check below counts only
        // the gameid one.
        EXPECT_FALSE(cvar_set(name, "1")) << name;
    }
    EXPECT_EQ(count_lines(take_log(), log_level_error, "Refusing to set locked cvar 'game_metadata.gameid' to '1'"), 1);
    EXPECT_STREQ(cvar_game_metadata_gameid, "mygame");
}

TEST_F(MetadataTest, ByteOrderMarkBeforeTheFirstKeyIsIgnored)
{
    // The three-byte UTF-8 byte order mark is dropped, so the first key still reads as devid.
    ASSERT_TRUE(load("\xEF\xBB\xBF" + required));
    EXPECT_STREQ(cvar_game_metadata_devid, "mycompany");
    EXPECT_TRUE(messages_at(take_log(), log_level_warn).empty());
}

TEST_F(MetadataTest, GivenPackageIdIsKept)
{
    // An explicit packageid line is kept as written, and no package id is derived.
    ASSERT_TRUE(load(required + "packageid=com.example.game\n"));
    EXPECT_STREQ(cvar_game_metadata_packageid, "com.example.game");
}

// "yes" gives 0: only "1" and "true" in any case count as true for a bool key.
TEST_F(MetadataTest, BoolKeysFollowCvarParsing)
{
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"0", 0}, {"yes", 0}, {"false", 0}, {"1", 1}, {"TRUE", 1},
    };
    for (const auto &[text, expected] : cases) {
        ASSERT_TRUE(load(required + "hd_letterbox=" + text + "\n"));
        EXPECT_EQ(cvar_game_metadata_hd_letterbox, expected) << "hd_letterbox=" << text;
    }
}

TEST_F(MetadataTest, UnknownAndInvalidLinesWarnAndAreSkipped)
{
    EXPECT_TRUE(load(required +
                     "deployment=true\n"       // 6: no file key
                     "remote_hotload=true\n"   // 7: no file key
                     "not a pair\n"            // 8
                     "itchiofoo=1\n"           // 9: not the store prefix
                     "steamy=1\n"));           // 10
    std::vector<logged_line> log = take_log();
    EXPECT_EQ(messages_at(log, log_level_warn),
              (std::vector<std::string>{"Unknown game metadata key 'deployment', ignoring",
                                        "Unknown game metadata key 'remote_hotload', ignoring",
                                        "Invalid metadata on line 8, ignored",
                                        "Unknown game metadata key 'itchiofoo', ignoring",
                                        "Unknown game metadata key 'steamy', ignoring"}));
    EXPECT_EQ(cvar_game_metadata_deployment, 0);
    EXPECT_EQ(cvar_game_metadata_remote_hotload, 0);
}

// In each case load returns false and logs exactly one error. Fields the file lacks keep their
// registered defaults and stay locked.
TEST_F(MetadataTest, MissingRequiredFieldsReportOnceAndKeepDefaults)
{
    const std::vector<std::string> files = {"", "devid=mycompany\ngameid=mygame\n", "# only a comment\n"};
    for (const std::string &contents : files) {
        EXPECT_FALSE(load(contents)) << contents;
        std::vector<logged_line> log = take_log();
        EXPECT_EQ(messages_at(log, log_level_error),
                  std::vector<std::string>{"Metadata file does not have all required fields!"})
            << contents;
        EXPECT_STREQ(cvar_game_metadata_gametitle,
                     "Update metadata/game_metadata.txt in your mygame directory to change this title.");
        EXPECT_STREQ(cvar_game_metadata_version, "1.0");
        EXPECT_TRUE(cvar_islocked("game_metadata.gametitle"));
    }
    // The package id is still derived from whatever devid and gameid ended up as.
    EXPECT_STREQ(cvar_game_metadata_packageid, "org.korvane.hello-SDL");
}

// A file that cannot be found fails without logging anything. No package id is derived, unlike a
// file that lacks required fields.
TEST_F(MetadataTest, MissingFileKeepsEverythingSilently)
{
    EXPECT_FALSE(load_metadata("metadata/absent.txt"));
    EXPECT_TRUE(take_log().empty());
    EXPECT_STREQ(cvar_game_metadata_packageid, "");
    EXPECT_TRUE(cvar_islocked("game_metadata.packageid"));
}

// Each load first resets every cvar to its registered default. This includes deployment, which was
// forced on between the two loads.
TEST_F(MetadataTest, SecondLoadStartsFromDefaults)
{
    ASSERT_TRUE(load(required + "hd=true\nicon=sprites/icon.png\nvrmode=3\n"));
    ASSERT_TRUE(metadata_force_on("game_metadata.deployment"));
    EXPECT_STREQ(cvar_game_metadata_packageid, "org.mycompany.mygame");

    ASSERT_TRUE(load("devid=other\ndevtitle=Other\ngameid=second\ngametitle=Second\nversion=1\n"));
    EXPECT_EQ(cvar_game_metadata_hd, 0);
    EXPECT_EQ(cvar_game_metadata_vrmode, 0);
    EXPECT_EQ(cvar_game_metadata_deployment, 0);
    EXPECT_STREQ(cvar_game_metadata_icon, "metadata/icon.png");
    // Derived anew, not left over from the first file.
    EXPECT_STREQ(cvar_game_metadata_packageid, "org.other.second");
}

// A repeated key overwrites the earlier value, so the last line wins.
TEST_F(MetadataTest, DuplicateKeyTakesTheLastLine)
{
    ASSERT_TRUE(load(required + "gameid=again\n"));
    EXPECT_STREQ(cvar_game_metadata_gameid, "again");
}

// Forcing sets the cvar to 1 and locks it again. A name that is not one of these markers returns
// false.
TEST_F(MetadataTest, ForceOnSetsAndRelocksMarkerCvars)
{
    ASSERT_TRUE(metadata_force_on("game_metadata.deployment"));
    ASSERT_TRUE(metadata_force_on("game_metadata.remote_hotload"));
    EXPECT_EQ(cvar_game_metadata_deployment, 1);
    EXPECT_EQ(cvar_game_metadata_remote_hotload, 1);
    EXPECT_TRUE(cvar_islocked("game_metadata.deployment"));
    EXPECT_TRUE(cvar_islocked("game_metadata.remote_hotload"));
    EXPECT_FALSE(metadata_force_on("game_metadata.unknown"));
}

using MetadataDeathTest = MetadataTest;

TEST_F(MetadataDeathTest, StorePublishingKeysEndTheProcess)
{
    // Fork-style death tests keep this test's directory, so the flushed log
    // file can be checked afterwards.
    GTEST_FLAG_SET(death_test_style, "fast");
    dir_.mkdir("logs");
    cvar_set("log.stdout", "false");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"steam.appid=123\n", "Steam publishing details in game_metadata.txt line 2!"},
        {"STEAM.AppId=123\n", "Steam publishing details in game_metadata.txt line 2!"},
        {"itchio.page=me/game\n", "itch.io publishing details in game_metadata.txt line 2!"},
        {"ItchIO.user=me\n", "itch.io publishing details in game_metadata.txt line 2!"},
    };
    for (const auto &[line, message] : cases) {
        // gameid comes first so the log file is named after it.
        dir_.write("metadata/game_metadata.txt", "gameid=dying\n" + line + "version=1\n");
        EXPECT_EXIT(load_metadata("metadata/game_metadata.txt"), ::testing::ExitedWithCode(1), "") << line;

        const std::string written = kvn_test::read_os_file(dir_.file("logs/dying.log"));
        EXPECT_NE(written.find(message), std::string::npos) << written;
        EXPECT_NE(written.find("Quitting now so you know to FIX THIS RIGHT NOW."), std::string::npos);
        EXPECT_NE(written.find("Logging shutting down"), std::string::npos);
    }
}

}  // namespace
