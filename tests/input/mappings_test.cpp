// Controller mappings: the engine's readers take exactly what SDL's own file
// loader takes on this platform (checked against the community database of
// mappings, all platforms in one file), and the mappings a game adds are kept
// in the write directory once each. SDL's game-controller layer is started
// afresh for each reading, so its list of mappings is what the reading made.
#include <SDL.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "input/controllers.h"
#include "support/fs_fixture.h"

namespace {

const std::string database = std::string(KORVANE_SOURCE_DIR) + "/tests/input/gamecontrollerdb/gamecontrollerdb.txt";

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

class MappingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Whoever started the layer before gets it back as it was counted.
        while (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
            SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
            held_++;
        }
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        controllers_forget_user_mappings();
    }

    void TearDown() override
    {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        for (int i = 0; i < held_; i++) {
            SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
        }
        controllers_forget_user_mappings();
    }

    // SDL's list of mappings afresh: the built-in ones only.
    static void restart()
    {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    static std::vector<std::string> sdl_mappings()
    {
        std::vector<std::string> mappings;
        const int count = SDL_GameControllerNumMappings();
        for (int i = 0; i < count; i++) {
            char *mapping = SDL_GameControllerMappingForIndex(i);
            mappings.push_back(mapping ? mapping : "");
            SDL_free(mapping);
        }
        return mappings;
    }

    static std::string mapping_of(const char *guid)
    {
        char *mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid));
        std::string text = mapping ? mapping : "";
        SDL_free(mapping);
        return text;
    }

    // What SDL's file loader makes of a text.
    static std::vector<std::string> sdl_reading(const std::string &text)
    {
        restart();
        SDL_GameControllerAddMappingsFromRW(SDL_RWFromConstMem(text.data(), static_cast<int>(text.size())), 1);
        return sdl_mappings();
    }

    static std::vector<std::string> engine_reading(const std::string &text)
    {
        restart();
        controllers_add_mappings_text(text.data(), text.size(), "test");
        return sdl_mappings();
    }

    int held_ = 0;
};

TEST_F(MappingsTest, TheCommunityDatabaseIsTakenAsSdlsOwnLoaderTakesIt)
{
    const std::string text = kvn_test::read_os_file(database);
    ASSERT_GT(text.size(), 100000u) << database;
    std::vector<std::string> lines = split_lines(text);
    int linux_lines = 0;
    for (const std::string &line : lines) {
        linux_lines += line.find("platform:Linux,") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(linux_lines, 734);

    restart();
    ASSERT_GT(SDL_GameControllerAddMappingsFromFile(database.c_str()), 400) << SDL_GetError();
    const std::vector<std::string> by_sdl = sdl_mappings();

    EXPECT_EQ(engine_reading(text), by_sdl) << "the engine's mapping-file reader";

    // A game adding every line of the database, one call each, as it starts.
    kvn_test::TempDir write_dir;
    restart();
    for (const std::string &line : lines) {
        controllers_add_user_mapping(line.c_str(), write_dir.path().c_str());
    }
    EXPECT_EQ(sdl_mappings(), by_sdl) << "the game's calls";
    // This GUID has a line for macOS after the one for Linux.
    EXPECT_NE(mapping_of("03000000790000000600000007010000").find("platform:Linux"), std::string::npos);

    const std::string kept = kvn_test::read_os_file(write_dir.file("user_controller_mappings.txt"));
    std::vector<std::string> kept_lines = split_lines(kept);
    EXPECT_LE(kept_lines.size(), 734u);
    EXPECT_GT(kept_lines.size(), 700u);
    EXPECT_EQ(std::set<std::string>(kept_lines.begin(), kept_lines.end()).size(), kept_lines.size());

    // The next start reads the file back, and the game's calls write nothing more.
    restart();
    ASSERT_GE(SDL_GameControllerAddMappingsFromFile(write_dir.file("user_controller_mappings.txt").c_str()), 0);
    EXPECT_EQ(sdl_mappings(), by_sdl) << "the kept file read back";
    controllers_forget_user_mappings();
    for (const std::string &line : lines) {
        controllers_add_user_mapping(line.c_str(), write_dir.path().c_str());
    }
    EXPECT_EQ(kvn_test::read_os_file(write_dir.file("user_controller_mappings.txt")), kept);
}

TEST_F(MappingsTest, EdgeLinesAreTakenOrSkippedAsSdlsLoaderDoes)
{
    // Each line alone, and all of them in one text (where later lines of a
    // GUID replace earlier ones).
    const char *lines[] = {
        "03000000aaaa00000100000000000000,Plain,a:b1,b:b0,platform:Linux,",
        "03000000aaaa00000200000000000000,Carriage Return,a:b1,b:b0,platform:Linux,\r",
        "03000000aaaa00000300000000000000,Lower Case,a:b1,b:b0,platform:linux,",
        "03000000aaaa00000400000000000000,No Comma After The Platform,a:b1,b:b0,platform:Linux",
        "03000000aaaa00000500000000000000,No Platform,a:b1,b:b0,",
        "03000000aaaa00000600000000000000,Other Platform,a:b1,b:b0,platform:iOS,",
        "03000000aaaa00000700000000000000,Blank In The Platform,a:b1,b:b0,platform: Linux,",
        "03000000aaaa00000800000000000000,Trailing Blank,a:b1,b:b0,platform:Linux, ",
        "03000000aaaa00000100000000000000,Same GUID Again,a:b2,b:b3,platform:Linux,",
        "03000000aaaa00000900000000000000,Platform Twice,platform:iOS,a:b1,platform:Linux,",
        "03000000aaaa00000a00000000000000,Bad Binding,a:q9,platform:Linux,",
        "not a mapping,platform:Linux,",
        "",
    };
    std::string all;
    for (const char *line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(engine_reading(line), sdl_reading(line));
        all += std::string(line) + "\n";
    }
    EXPECT_EQ(engine_reading(all), sdl_reading(all));
    // SDL's loader stops at a zero byte.
    std::string with_zero = std::string(lines[0]) + "\n" + std::string(1, '\0') + "\n" + lines[2] + "\n";
    EXPECT_EQ(engine_reading(with_zero), sdl_reading(with_zero));
}

TEST_F(MappingsTest, TheGamesMappingsAreKeptOnceEachInTheWriteDirectory)
{
    kvn_test::TempDir dir;
    const std::string file = dir.file("user_controller_mappings.txt");
    const std::string pad = "03000000091200000100000000000000,Mapped By Test,a:b1,b:b0,platform:Linux,";
    const std::string pad_again = "03000000091200000100000000000000,Remapped,a:b0,b:b1,platform:Linux,";
    const std::string other = "03000000091200000200000000000000,Second Pad,a:b1,platform:Linux,";

    EXPECT_EQ(controllers_add_user_mapping(pad.c_str(), dir.path().c_str()), 1);
    EXPECT_EQ(controllers_add_user_mapping(pad.c_str(), dir.path().c_str()), 1);
    EXPECT_EQ(controllers_add_user_mapping(other.c_str(), dir.path().c_str()), 1);
    EXPECT_EQ(kvn_test::read_os_file(file), pad + "\n" + other + "\n");
    // A new mapping for a controller replaces its line, in place.
    EXPECT_EQ(controllers_add_user_mapping(pad_again.c_str(), dir.path().c_str()), 1);
    EXPECT_EQ(kvn_test::read_os_file(file), pad_again + "\n" + other + "\n");
    EXPECT_NE(mapping_of("03000000091200000100000000000000").find("Remapped"), std::string::npos);

    // Refused lines are neither added nor kept.
    struct Refused {
        const char *why;
        const char *line;
    };
    const Refused refused[] = {
        {"another platform", "03000000091200000300000000000000,Phone Pad,a:b1,platform:iOS,"},
        {"no platform", "03000000091200000400000000000000,Anywhere Pad,a:b1,"},
        {"no name", "platform:Linux,"},
        // An index that wraps to a negative int in SDL's reading would make
        // polling read before its arrays; SDL reads blanks away and lets a
        // second ':' write over the front.
        {"index wraps", "03000000091200000500000000000000,Wraps,a:b02000010200001,platform:Linux,"},
        {"index wraps", "03000000091200000600000000000000,Wraps,leftx:-a4294967295~,platform:Linux,"},
        {"index wraps", "03000000091200000700000000000000,Wraps,a:b 0200 0010 2000,platform:Linux,"},
        {"index wraps", "03000000091200000800000000000000,Wraps,a:B02000010200001a:b0,platform:Linux,"},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(controllers_add_user_mapping(r.line, dir.path().c_str()), 0) << r.line;
    }
    EXPECT_EQ(mapping_of("03000000091200000300000000000000"), "");
    EXPECT_EQ(kvn_test::read_os_file(file), pad_again + "\n" + other + "\n");

    // A file doubled by earlier versions is written back with one line per
    // controller at the next addition; another writer's change is noticed.
    kvn_test::TempDir doubled;
    doubled.write("user_controller_mappings.txt", pad + "\n" + other + "\n" + pad + "\n" + other + "\n");
    const std::string third = "03000000091200000900000000000000,Third Pad,a:b1,platform:Linux,";
    EXPECT_EQ(controllers_add_user_mapping(third.c_str(), doubled.path().c_str()), 1);
    EXPECT_EQ(kvn_test::read_os_file(doubled.file("user_controller_mappings.txt")),
              pad + "\n" + other + "\n" + third + "\n");
    doubled.write("user_controller_mappings.txt", other + "\n");
    EXPECT_EQ(controllers_add_user_mapping(third.c_str(), doubled.path().c_str()), 1);
    EXPECT_EQ(kvn_test::read_os_file(doubled.file("user_controller_mappings.txt")), other + "\n" + third + "\n");
}

} // namespace
