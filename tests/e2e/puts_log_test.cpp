// logs/puts.log: started with a usage note every time a development build
// starts, the game's printed lines appended, and a one-line pointer in place of
// the files earlier versions printed into; a production build touches none of
// them.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

using kvn_e2e::describe;
using kvn_e2e::Installation;
using kvn_test::run_process;

namespace {

constexpr const char *printing_game =
    "def tick args\n"
    "  puts \"e2e printed #{args.state.tick_count}\", [:a, [:b]]\n"
    "  $kor.request_quit if args.state.tick_count == 1\n"
    "end\n";

constexpr const char *note_start = "# logs/puts.log: what the game printed with ~puts~";
constexpr const char *printed = "e2e printed 0\na\nb\ne2e printed 1\na\nb\n";
constexpr const char *pointer = "The game's printed text is now in logs/puts.log.\n";
constexpr const char *old_text = "old printed text\n";

struct PutsLogCase {
    const char *name;
    bool production;
    bool old_files;  // logs/puts.txt and logs/log.txt from an earlier version
    bool appended;   // the printed lines reach logs/puts.log
};

void PrintTo(const PutsLogCase &c, std::ostream *os)
{
    *os << c.name;
}

class PutsLog : public testing::TestWithParam<PutsLogCase> {};

TEST_P(PutsLog, StartsWithTheNoteAndReplacesOldFilesByAPointer)
{
    const PutsLogCase &c = GetParam();
    Installation install;
    std::vector<std::pair<std::string, std::string>> files;
    if (c.production) {
        files.emplace_back("metadata/korvane_production_build", "");
    }
    std::string game = install.write_game("game", printing_game, files);
    std::string logs = c.production ? "xdg/E2E Developer/E2E Game/logs/" : "logs/";
    install.write(logs + "puts.log", "from the last run\n");
    if (c.old_files) {
        install.write(logs + "puts.txt", old_text);
        install.write(logs + "log.txt", old_text);
    }

    auto result = run_process(install.options({game}), kvn_e2e::run_timeout_ms);

    ASSERT_EQ(result.exit_status, 0) << describe(result);
    // Standard output as before (log lines of other threads may come between).
    EXPECT_TRUE(kvn_test::contains_in_order(result.out, {"e2e printed 0\n", "e2e printed 1\n"})) << describe(result);
    std::string puts_log = kvn_test::read_os_file(install.file(logs + "puts.log"));
    if (c.production) {
        // A shipped game leaves the player's files as they were.
        EXPECT_EQ(puts_log, "from the last run\n");
        for (const char *old : {"puts.txt", "log.txt"}) {
            EXPECT_EQ(kvn_test::read_os_file(install.file(logs + old)), old_text) << old;
        }
        return;
    }
    EXPECT_EQ(puts_log.rfind(note_start, 0), 0u) << puts_log;
    EXPECT_EQ(puts_log.find("from the last run"), std::string::npos) << puts_log;
    EXPECT_EQ(puts_log.find(printed) != std::string::npos, c.appended) << puts_log;

    // An old file is replaced by the pointer; none is created.
    for (const char *old : {"puts.txt", "log.txt"}) {
        EXPECT_EQ(kvn_test::read_os_file(install.file(logs + old)), c.old_files ? pointer : "") << old;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, PutsLog,
    testing::Values(PutsLogCase{"Development", false, false, true},
                    PutsLogCase{"OldFilesGetAPointer", false, true, true},
                    PutsLogCase{"Production", true, true, false}),
    [](const testing::TestParamInfo<PutsLogCase> &info) { return std::string(info.param.name); });

} // namespace
