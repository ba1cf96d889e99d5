/*
 * Tests the engine log, a list of entries that log_init starts and log_quit ends. Entries are
 * taken with log_get_entries and handed back with log_free_entries, and log_publish prints them.
 * Cvars set before log_ready stay pending; log_ready applies them, fixes the level, file name and
 * subsystem filter, and drops early entries that those settings now filter out. LogTest starts
 * each test with a fresh log and cvar registry, with the banner already taken and stdout silenced,
 * and LogFileTest adds a PhysicsFS session over a temporary directory so that the log file can be
 * checked.
 */
#include <SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/cvar.h"
#include "config/metadata.h"
#include "common/version.h"
#include "log/log.h"
#include "log/log_settings.h"
#include "support/fs_fixture.h"

namespace {

// Owned copy of one entry, so it outlives log_free_entries; the defaulted == lets whole vectors be
// compared.
struct logged_line {
    int32_t level;
    std::string subsystem;
    std::string message;
    bool operator==(const logged_line &) const = default;
};

// Lets gtest print a line when an expectation fails.
std::ostream &operator<<(std::ostream &out, const logged_line &line)
{
    return out << "{" << line.level << ", " << line.subsystem << ", \"" << line.message << "\"}";
}

// Walks the linked list through next, copies each entry and frees the list; since taking empties
// the log, each call returns only what was written since the previous one.
std::vector<logged_line> take_log()
{
    std::vector<logged_line> lines;
    log_entry *entries = log_get_entries();
    for (const log_entry *entry = entries; entry; entry = entry->next) {
        lines.push_back({entry->level, entry->subsystem, entry->message});
    }
    log_free_entries(entries);
    return lines;
}

std::vector<std::string> messages(const std::vector<logged_line> &lines)
{
    std::vector<std::string> result;
    for (const logged_line &line : lines) {
        result.push_back(line.message);
    }
    return result;
}

// A pointer that crashes whoever formats it: passing it to a filtered call
// proves the call returned before formatting.
const char *const unformattable = reinterpret_cast<const char *>(16);

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(log_init());
        // Drops the seven banner lines that log_init writes, so each test sees only its own
        // entries.
        take_log();
        cvar_set("log.stdout", "false");  // pending until log_ready
    }
    void TearDown() override { quiet_quit(); }

    static void ready() { ASSERT_TRUE(log_ready()); }
    // log_quit prints its last line on stdout unless log.stdout says no.
    static void quiet_quit()
    {
        cvar_set("log.stdout", "false");
        // A null from cvar_get means log.stdout is not registered yet and the value set above is
        // only pending, so log_ready is run to apply it before log_quit prints.
        if (!cvar_get("log.stdout", nullptr, nullptr)) {
            log_ready();
        }
        take_log();
        log_quit();
        // Clearing the registry as well means pending cvars and locks never carry over into the
        // next test or the next restart.
        cvar_quit();
    }
    // A fresh log and registry, as SetUp leaves them.
    void restart()
    {
        quiet_quit();
        LogTest::SetUp();
    }
};

TEST_F(LogTest, InitWritesTheBanner)
{
    // SetUp already took the banner, so the log is restarted to catch it again.
    quiet_quit();
    ASSERT_TRUE(log_init());
    const std::vector<logged_line> lines = take_log();
    ASSERT_EQ(lines.size(), 7u);
    for (const logged_line &line : lines) {
        EXPECT_EQ(line.level, log_level_unfiltered);
        EXPECT_EQ(line.subsystem, "Engine");
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // All six fields must parse for the first line to count as a timestamp.
    EXPECT_EQ(std::sscanf(lines[0].message.c_str(), "Log started at %d/%d/%d %d:%d:%d", &year, &month, &day, &hour,
                          &minute, &second),
              6)
        << lines[0].message;
    EXPECT_GE(year, 2020);
    EXPECT_TRUE(month >= 1 && month <= 12);
    EXPECT_TRUE(second >= 0 && second <= 59);
    std::vector<std::string> rest = messages(lines);
    rest.erase(rest.begin());
    // The remaining six lines are the name, version, build id, build date and time, platform, and
    // a blank line.
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "Korvane Runtime",
                        std::string("  Version: ") + korvane_version,
                        std::string("  GIT Hash: ") + korvane_build_id,
                        std::string("  Build Date: ") + korvane_build_date + " " + korvane_build_time,
                        std::string("Platform: ") + SDL_GetPlatform(),
                        "",
                    }));
}

TEST_F(LogTest, EntriesKeepTheirTextsAndFallBacks)
{
    kvn_log_write("Audio", log_level_warn, "direct");
    kvn_log_write(nullptr, log_level_info, nullptr);
    log_info("Render", "%d %s %.1f", 3, "four", 5.0);
    log_unfiltered("Engine", "%s", "");
    EXPECT_EQ(take_log(), (std::vector<logged_line>{{log_level_warn, "Audio", "direct"},
                                                    {log_level_info, "???", "(null)"},
                                                    {log_level_info, "Render", "3 four 5.0"},
                                                    {log_level_unfiltered, "Engine", ""}}));
    EXPECT_EQ(log_get_entries(), nullptr);  // taking empties the list
}

TEST_F(LogTest, NothingIsKeptOutsideTheLifetime)
{
    quiet_quit();
    // After log_quit a formatted call must return before it formats anything, and the raw writer
    // keeps nothing.
    log_error("Engine", "%s", unformattable);
    kvn_log_write("Engine", log_level_error, "after quit");
    EXPECT_TRUE(log_should_be_filtered("Engine", log_level_unfiltered));
    EXPECT_EQ(log_get_entries(), nullptr);
    ASSERT_TRUE(log_init());
    take_log();
    // The second take is empty because nothing written before the restart made it into the new
    // log.
    EXPECT_TRUE(take_log().empty());
}

TEST_F(LogTest, BeforeReadySpamIsStoppedButEverythingElseKept)
{
    // Before ready, formatted spam is dropped without being formatted, while the other levels are
    // kept for log_ready to judge.
    log_spam("Engine", "%s", unformattable);
    log_debug("Engine", "debug");
    kvn_log_write("Engine", log_level_spam, "raw spam");  // the raw writer keeps everything until ready
    EXPECT_EQ(messages(take_log()), (std::vector<std::string>{"debug", "raw spam"}));
}

struct threshold_case {
    const char *word;
    std::vector<std::string> kept;
};

TEST_F(LogTest, LevelThresholds)
{
    const std::vector<threshold_case> cases = {
        {"spam", {"spam", "debug", "info", "warn", "error", "unfiltered"}},
        {"debug", {"debug", "info", "warn", "error", "unfiltered"}},
        {"warn", {"warn", "error", "unfiltered"}},
        {"ERROR", {"error", "unfiltered"}},
        {"unfiltered", {"unfiltered"}},
        {"nothing", {}},
    };
    for (const threshold_case &c : cases) {
        restart();
        cvar_set("log.level", c.word);
        log_info("Engine", "before ready");  // removed by log_ready unless info passes
        ready();
        log_spam("Engine", "spam");
        log_debug("Engine", "debug");
        log_info("Engine", "info");
        log_warn("Engine", "warn");
        log_error("Engine", "error");
        log_unfiltered("Engine", "unfiltered");

        std::vector<std::string> expected = c.kept;
        // The early info entry is kept only by thresholds that let info through; log_ready removes
        // it otherwise.
        if (std::find(expected.begin(), expected.end(), "info") != expected.end()) {
            expected.insert(expected.begin(), "before ready");
        }
        EXPECT_EQ(messages(take_log()), expected) << "log.level " << c.word;
    }

    // Filtered levels return before formatting.
    log_info("Engine", "%s", unformattable);
    // The loop ends on threshold "nothing", so even unfiltered calls return here without
    // formatting the bad pointer.
    log_unfiltered("Engine", "%s", unformattable);
    EXPECT_TRUE(log_should_be_filtered("Engine", log_level_unfiltered));
}

TEST_F(LogTest, LevelFromPendingCvarAndThenLocked)
{
    cvar_set("log.level", "spam");  // as --set log.level spam does before log_ready
    ready();
    // log_ready locks the level, file name and subsystem filter, but log.timing can still change
    // afterwards.
    EXPECT_TRUE(cvar_islocked("log.level"));
    EXPECT_TRUE(cvar_islocked("log.filename"));
    EXPECT_TRUE(cvar_islocked("log.filter_subsystems"));
    EXPECT_FALSE(cvar_islocked("log.timing"));
    // A locked cvar refuses the set, so the spam threshold stays in force.
    EXPECT_FALSE(cvar_set("log.level", "error"));
    log_spam("Engine", "visible");
    std::vector<std::string> got = messages(take_log());
    EXPECT_NE(std::find(got.begin(), got.end(), "visible"), got.end());
}

TEST_F(LogTest, UnknownLevelWordFallsBackToTheBuildDefault)
{
    cvar_set("log.level", "loud");
    ready();
    log_debug("Engine", "still debug");
    const std::vector<logged_line> lines = take_log();
    // An unknown word logs an error and falls back to debug, as the message reports.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        logged_line{log_level_error, "Engine", "Cvar log.level value 'loud' is unknown. Defaulting to 'debug'."}),
              lines.end());
    // The fallback lets debug through.
    EXPECT_EQ(lines.back().message, "still debug");
}

TEST_F(LogTest, ProductionBuildDefaultsToInfoAndNoStdout)
{
    // A plain global that outlives the registry: put it back whatever happens.
    std::unique_ptr<int32_t, void (*)(int32_t *)> restore(&cvar_game_metadata_deployment,
                                                           [](int32_t *flag) { *flag = 0; });
    cvar_quit();  // drop the fixture's pending log.stdout to see the default
    ASSERT_TRUE(register_metadata_cvars());
    // With deployment forced on, log_ready picks defaults of info and no stdout.
    ASSERT_TRUE(metadata_force_on("game_metadata.deployment"));
    ready();
    EXPECT_STREQ(*cvar_get_string("log.level"), "info");
    EXPECT_EQ(*cvar_get_bool("log.stdout"), 0);
    // Debug is below info, so the bad pointer is never formatted.
    log_debug("Engine", "%s", unformattable);
    log_info("Engine", "info");
    EXPECT_EQ(messages(take_log()), std::vector<std::string>{"info"});
}

TEST_F(LogTest, FilteredSubsystemsAreCaseInsensitiveAndTrimmed)
{
    log_info("engine", "early engine");  // kept until log_ready, then removed
    log_info("Audio", "early audio");
    // Items are trimmed and compared without case, and empty items between commas are ignored.
    cvar_set("log.filter_subsystems", " engine , Render,,  ");
    ready();
    EXPECT_EQ(messages(take_log()), std::vector<std::string>{"early audio"});

    log_info("Engine", "%s", unformattable);
    log_error("RENDER", "%s", unformattable);
    log_spam("render", "%s", unformattable);
    // The filter covers every level and also the raw writer and multiline calls.
    kvn_log_write("ENGINE", log_level_error, "raw");
    log_multiline("Render", log_level_error, "a\nb\n");
    log_info("Audio", "audio");
    // Only whole names match, so Engine2 gets through.
    log_info("Engine2", "near miss");
    EXPECT_EQ(messages(take_log()), (std::vector<std::string>{"audio", "near miss"}));
    EXPECT_TRUE(log_should_be_filtered("eNgInE", log_level_error));
    EXPECT_FALSE(log_should_be_filtered("Audio", log_level_error));
}

TEST_F(LogTest, ReadyRemovesEarlyEntriesThatAreNowFiltered)
{
    log_info("Engine", "engine info");
    log_info("Audio", "audio info");
    log_warn("Audio", "audio warn");
    // At log_ready both filters are applied to the early entries: engine info is removed by
    // subsystem, audio info by level.
    cvar_set("log.filter_subsystems", "Engine");
    cvar_set("log.level", "warn");
    ready();
    EXPECT_EQ(messages(take_log()), std::vector<std::string>{"audio warn"});
}

TEST_F(LogTest, LimitedCallSiteLogsThirtyTimesThenANote)
{
    ready();
    take_log();
    uint32_t counter = 0;
    for (int i = 1; i <= 40; i++) {
        // One counter belongs to one call site: the first 30 calls are logged, the 31st logs a
        // note at the same level, and later calls log nothing.
        log_limited(&counter, "HTTP", log_level_warn, "repeat %d", i);
    }
    const std::vector<logged_line> lines = take_log();
    ASSERT_EQ(lines.size(), 31u);
    for (int i = 0; i < 30; i++) {
        EXPECT_EQ(lines[i], (logged_line{log_level_warn, "HTTP", "repeat " + std::to_string(i + 1)}));
    }
    EXPECT_EQ(lines[30],
              (logged_line{log_level_warn, "HTTP", "(Too many logs entries like this, not logging it again.)"}));

    // Another call site has its own counter; filtered calls still count.
    uint32_t quiet = 0;
    for (int i = 0; i < 40; i++) {
        // Filtered calls still count, so after 40 of them the counter is past both the limit and
        // the note.
        log_limited(&quiet, "HTTP", log_level_spam, "%s", unformattable);
    }
    EXPECT_TRUE(take_log().empty());
    // So an error that would pass the threshold is not logged, and no note appears either.
    log_limited(&quiet, "HTTP", log_level_error, "too late");
    EXPECT_TRUE(take_log().empty());
}

TEST_F(LogTest, MultilineSplitsAtNewlines)
{
    ready();
    take_log();
    // A trailing newline adds no empty line, while an empty text or a lone newline gives one empty
    // line. Carriage returns are kept as they are.
    const std::vector<std::pair<const char *, std::vector<std::string>>> cases = {
        {"a\nb\n", {"a", "b"}},
        {"\n", {""}},
        {"", {""}},
        {"a\n\nb", {"a", "", "b"}},
        {"one", {"one"}},
        {"a\r\nb", {"a\r", "b"}},
    };
    for (const auto &[text, expected] : cases) {
        log_multiline("Engine", log_level_info, text);
        const std::vector<logged_line> lines = take_log();
        EXPECT_EQ(messages(lines), expected) << "text \"" << text << "\"";
        for (const logged_line &line : lines) {
            EXPECT_EQ(line.level, log_level_info);
            EXPECT_EQ(line.subsystem, "Engine");
        }
    }
    // A null text writes nothing.
    log_multiline("Engine", log_level_info, nullptr);
    // Spam is below the default threshold, so the whole call is dropped.
    log_multiline("Engine", log_level_spam, "dropped\n");
    EXPECT_TRUE(take_log().empty());
}

TEST_F(LogTest, ErrorHelpersAppendTheLibraryErrorText)
{
    SDL_SetError("device %s", "lost");
    // The library's error text is appended in parentheses after the formatted message.
    log_sdl_error("Render", log_level_error, "Renderer failed %d", 2);
    SDL_ClearError();
    // After SDL_ClearError the suffix reads "(no error)".
    log_sdl_error("Render", log_level_warn, "Nothing wrong");
    // Start-up reports a failed PHYSFS_init through this helper: it must work
    // without a live PhysicsFS.
    log_physfs_error("Engine", log_level_error, "Before init");
    {
        kvn_test::PhysfsSession session;
        ASSERT_TRUE(session.ok()) << session.error();
        PHYSFS_setErrorCode(PHYSFS_ERR_NOT_FOUND);
        log_physfs_error("Engine", log_level_error, "Open '%s'", "a.txt");
    }
    // The expected text is read back from PhysicsFS itself, so the test does not depend on its
    // wording.
    const std::string physfs_text = PHYSFS_getErrorByCode(PHYSFS_ERR_NOT_FOUND);
    EXPECT_EQ(take_log(), (std::vector<logged_line>{{log_level_error, "Render", "Renderer failed 2 (device lost)"},
                                                    {log_level_warn, "Render", "Nothing wrong (no error)"},
                                                    {log_level_error, "Engine", "Before init (no error)"},
                                                    {log_level_error, "Engine", "Open 'a.txt' (" + physfs_text + ")"}}));
}

struct format_case {
    bool level_char, timing, subsystem;
    int32_t level;
    uint32_t ticks;
    const char *expected;
};

// Level characters: warn '#', spam '.', error '!', unfiltered '*', and '?' for any other level.
// Timing is ticks divided by 1000 and zero-padded to six digits, for example 12500 gives 000012
// and 999 gives 000000, and it is never cut, so 1234567890 gives 1234567.
TEST_F(LogTest, FormatLineFollowsTheFlags)
{
    ready();
    const std::vector<format_case> cases = {
        {true, true, true, log_level_warn, 12500, "# 000012 [Render] hello"},
        {true, false, false, log_level_spam, 12500, ". hello"},
        {false, true, false, log_level_debug, 999, "000000 hello"},
        {false, false, true, log_level_info, 0, "[Render] hello"},
        {false, false, false, log_level_error, 0, "hello"},
        {true, true, false, log_level_unfiltered, 1234567890, "* 1234567 hello"},
        {true, false, false, log_level_error, 0, "! hello"},
        {true, false, false, 57, 0, "? hello"},
    };
    for (const format_case &c : cases) {
        ASSERT_TRUE(cvar_set("log.level_char", c.level_char ? "true" : "false"));
        ASSERT_TRUE(cvar_set("log.timing", c.timing ? "true" : "false"));
        ASSERT_TRUE(cvar_set("log.subsystem", c.subsystem ? "true" : "false"));
        // Entry fields: level, ticks, subsystem, message, next.
        log_entry entry = {c.level, c.ticks, "Render", "hello", nullptr};
        char *line = log_format_line(&entry);
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, c.expected);
        SDL_free(line);
    }
    EXPECT_STREQ(log_level_char(log_level_nothing), "?");
}

// Captures what the process writes to file descriptor 1.
class StdoutCapture {
public:
    StdoutCapture()
    {
        // Flushing first keeps earlier buffered output out of the capture.
        std::fflush(stdout);
        saved_ = dup(1);
        file_ = std::tmpfile();
        // fd 1 now writes into the temporary file until finish puts the saved descriptor back.
        dup2(fileno(file_), 1);
    }
    std::string finish()
    {
        // The flush pushes captured stdio output into the file before fd 1 is restored.
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        std::string text;
        std::rewind(file_);
        char buffer[512];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), file_)) > 0) {
            text.append(buffer, n);
        }
        std::fclose(file_);
        return text;
    }

private:
    int saved_ = -1;
    std::FILE *file_ = nullptr;
};

TEST_F(LogTest, PublishToStdoutWithAndWithoutColour)
{
    ready();
    ASSERT_TRUE(cvar_set("log.stdout", "true"));
    ASSERT_TRUE(cvar_set("log.timing", "false"));
    // A two-entry list, second after first, where 57 is an undefined level.
    log_entry second = {57, 0, "X", "odd level", nullptr};
    log_entry first = {log_level_warn, 0, "Render", "careful", &second};

    ASSERT_TRUE(cvar_set("log.stdout_color", "true"));
    StdoutCapture coloured;
    log_publish(&first);
    // With colour on, the warn line is wrapped in an escape sequence; the undefined level gets
    // none.
    EXPECT_EQ(coloured.finish(), "\33[93m# [Render] careful\33[m\n? [X] odd level\n");

    ASSERT_TRUE(cvar_set("log.stdout_color", "false"));
    StdoutCapture plain;
    log_publish(&first);
    EXPECT_EQ(plain.finish(), "# [Render] careful\n? [X] odd level\n");

    ASSERT_TRUE(cvar_set("log.stdout", "false"));
    StdoutCapture silent;
    log_publish(&first);
    EXPECT_EQ(silent.finish(), "");
}

// Levels handed in from outside (extensions, scripts) cannot outrank the
// threshold "nothing" nor fall below spam.
TEST_F(LogTest, LevelsFromOutsideAreClampedToTheDefinedRange)
{
    struct clamp_case {
        const char *threshold;
        int32_t level;
        bool kept;
        int32_t stored;
    };
    // Levels at or above nothing are stored as unfiltered, so the threshold "nothing" still drops
    // them; levels below spam are stored as spam, so debug drops them.
    const std::vector<clamp_case> cases = {
        {"nothing", log_level_nothing, false, 0},
        {"nothing", INT32_MAX - 1, false, 0},
        {"nothing", 0x40000000, false, 0},
        {"unfiltered", log_level_nothing, true, log_level_unfiltered},
        {"spam", -5, true, log_level_spam},
        {"spam", INT32_MIN, true, log_level_spam},
        {"debug", -5, false, 0},
    };
    for (const clamp_case &c : cases) {
        restart();
        cvar_set("log.level", c.threshold);
        ready();
        take_log();
        kvn_log_write("Ext", c.level, "from outside");
        std::vector<logged_line> got = take_log();
        ASSERT_EQ(got.size(), c.kept ? 1u : 0u) << c.threshold << " " << c.level;
        if (c.kept) {
            EXPECT_EQ(got[0].level, c.stored) << c.threshold << " " << c.level;
        }
        // The other calls that take a level hold it to the range too.
        log_multiline("Ext", c.level, "a\nb");
        log_sdl_error("Ext", c.level, "sdl");
        // The kept count is three: two lines from the multiline call plus the SDL error line.
        EXPECT_EQ(take_log().size(), c.kept ? 3u : 0u) << c.threshold << " " << c.level;
    }
}

// The game's own output travels with the log entries: published in the order
// it was written, whatever the level, the filters or log.stdout say.
TEST_F(LogTest, GameStdoutTextIsPublishedInOrderAndNeverFiltered)
{
    cvar_set("log.level", "warn");
    cvar_set("log.timing", "false");
    log_stdout_text("before ready\n", 13);  // kept through log_ready's filtering
    ready();
    log_info("Engine", "filtered");
    // Game text is stored as an entry, so it passes at threshold warn while the info line just
    // before it is filtered.
    log_stdout_text("A\n", 2);
    log_warn("Engine", "B");
    log_stdout_text("no newline", 10);
    // A piece without a newline is printed as it is, so the next piece continues the same line.
    log_stdout_text("; then one\n", 11);
    ASSERT_TRUE(cvar_set("log.stdout", "true"));
    log_entry *entries = log_get_entries();
    StdoutCapture capture;
    log_publish(entries);
    // Game text is printed without level or subsystem, in the order it was written among the log
    // lines.
    EXPECT_EQ(capture.finish(), "before ready\nA\n# [Engine] B\nno newline; then one\n");
    log_free_entries(entries);

    ASSERT_TRUE(cvar_set("log.stdout", "false"));
    log_stdout_text("A\n", 2);
    log_warn("Engine", "B");
    entries = log_get_entries();
    StdoutCapture quiet;
    log_publish(entries);
    // Only the game's text is printed; the warn entry is silenced.
    EXPECT_EQ(quiet.finish(), "A\n") << "log.stdout false silences the log, not the game";
    log_free_entries(entries);
}

TEST_F(LogTest, ConcurrentWritersLoseNothingAndKeepTheirOrder)
{
    ready();
    take_log();
    constexpr int thread_count = 4;
    constexpr int per_thread = 500;
    std::vector<logged_line> drained;
    std::atomic<int> finished{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < thread_count; t++) {
        // Each thread has its own limit counter, so each one should log exactly 30 limited lines
        // and one note.
        writers.emplace_back([t, &finished] {
            uint32_t counter = 0;
            for (int i = 0; i < per_thread; i++) {
                log_info("Thread", "%d %d", t, i);
                log_limited(&counter, "Thread", log_level_info, "limited %d", t);
            }
            finished++;
        });
    }
    // Take the list while the writers run, as the simulation thread does.
    while (finished.load() < thread_count) {
        std::vector<logged_line> part = take_log();
        drained.insert(drained.end(), part.begin(), part.end());
        std::this_thread::yield();
    }
    for (std::thread &writer : writers) {
        writer.join();
    }
    std::vector<logged_line> rest = take_log();
    drained.insert(drained.end(), rest.begin(), rest.end());

    int next[thread_count] = {};
    int limited[thread_count] = {};
    int notes = 0;
    for (const logged_line &line : drained) {
        int t = -1, i = -1;
        // Limited lines are recognised first, because their text does not parse as two numbers.
        if (std::sscanf(line.message.c_str(), "limited %d", &t) == 1) {
            limited[t]++;
        } else if (line.message.rfind("(Too many", 0) == 0) {
            notes++;
        } else {
            ASSERT_EQ(std::sscanf(line.message.c_str(), "%d %d", &t, &i), 2) << line.message;
            // Within one thread the indices must arrive as 0, 1, 2 and so on, with no gaps or
            // swaps.
            EXPECT_EQ(i, next[t]) << "thread " << t;
            next[t] = i + 1;
        }
    }
    for (int t = 0; t < thread_count; t++) {
        EXPECT_EQ(next[t], per_thread);
        EXPECT_EQ(limited[t], 30);
    }
    EXPECT_EQ(notes, thread_count);
}

class LogFileTest : public LogTest {
protected:
    void SetUp() override
    {
        // The session is made before LogTest::SetUp and reset after LogTest::TearDown, so the log
        // always opens and closes its file inside a live PhysicsFS.
        dir_.mkdir("logs");
        session_ = std::make_unique<kvn_test::PhysfsSession>(std::vector<std::string>{dir_.path()}, dir_.path());
        ASSERT_TRUE(session_->ok()) << session_->error();
        LogTest::SetUp();
    }
    void TearDown() override
    {
        LogTest::TearDown();
        session_.reset();
    }
    // Publishes what is waiting, as a tick would.
    static void publish()
    {
        // Same take, publish and free sequence as a tick, which writes entries to the file and
        // stdout.
        log_entry *entries = log_get_entries();
        log_publish(entries);
        log_free_entries(entries);
    }

    kvn_test::TempDir dir_;
    std::unique_ptr<kvn_test::PhysfsSession> session_;
};

TEST_F(LogFileTest, DefaultNameComesFromTheGameId)
{
    ASSERT_TRUE(register_metadata_cvars());
    ASSERT_TRUE(cvar_set("log.timing", "false"));  // pending: the lines become predictable
    ready();
    // The default name is built from the registered game metadata.
    EXPECT_STREQ(*cvar_get_string("log.filename"), "hello-SDL.log");
    log_info("Engine", "first line");
    publish();
    log_warn("Render", "second line");
    log_quit();
    ASSERT_TRUE(log_init());  // TearDown's log_quit needs a live log

    // Info is marked '-'. The second line is written at log_quit, followed by the unfiltered
    // shutdown line.
    EXPECT_EQ(kvn_test::read_os_file(dir_.file("logs/hello-SDL.log")),
              "- [Engine] first line\n# [Render] second line\n* [Engine] Logging shutting down\n");
}

TEST_F(LogFileTest, NamesWithAndWithoutSlash)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"game.log", "logs/game.log"},
        {"custom/run.log", "custom/run.log"},
    };
    dir_.mkdir("custom");
    for (const auto &[name, where] : cases) {
        restart();
        cvar_set("log.filename", name.c_str());
        ready();
        log_info("Engine", "into %s", name.c_str());
        publish();
        log_quit();
        ASSERT_TRUE(log_init());
        EXPECT_NE(kvn_test::read_os_file(dir_.file(where)).find("into " + name), std::string::npos) << where;
    }
    // The bare name never lands at the root.
    EXPECT_FALSE(kvn_test::os_file_exists(dir_.file("game.log")));
}

TEST_F(LogFileTest, OpenFailureIsLoggedAndLoggingGoesOn)
{
    cvar_set("log.filename", "no_such_dir/x.log");
    ready();
    log_info("Engine", "still here");
    std::vector<std::string> got = messages(take_log());
    ASSERT_GE(got.size(), 3u);
    const std::vector<std::string> tail(got.end() - 3, got.end());
    // Failing to open the file logs two lines, and later entries are still kept in the list.
    EXPECT_EQ(tail[0].rfind("Failed to open logfile 'no_such_dir/x.log' (", 0), 0u) << tail[0];
    EXPECT_EQ(tail[1], "Continuing on without log file, hoping this log info is going elsewhere, too.");
    EXPECT_EQ(tail[2], "still here");
}

// What the crash handler writes (without a crash: the calls only write(2)):
// the entries no tick published yet, as publication would have written them,
// then the crash line; the game's output goes to stdout only.
TEST_F(LogFileTest, CrashOutputWritesThePendingEntriesAndTheCrashLine)
{
    cvar_set("log.filename", "crash_test.log");
    cvar_set("log.timing", "false");
    ready();
    log_info("Engine", "published");
    publish();
    ASSERT_TRUE(cvar_set("log.stdout", "true"));
    log_info("Game", "pending one");
    log_stdout_text("game output\n", 12);
    log_error("Render", "pending two");
    // With a file open there is a descriptor for the crash calls to write to.
    ASSERT_GE(log_crash_fd(), 0);

    StdoutCapture capture;
    log_crash_flush_pending();
    log_crash_line("Crashed: signal 11 (SIGSEGV). Backtrace:");
    const std::string out = capture.finish();

    const std::string file = kvn_test::read_os_file(dir_.file("logs/crash_test.log"));
    // The file gets the entry already published, then the pending ones and the crash line, but not
    // the game's output.
    EXPECT_EQ(file,
              "- [Engine] published\n- [Game] pending one\n! [Render] pending two\n"
              "! [Engine] Crashed: signal 11 (SIGSEGV). Backtrace:\n");
    // Stdout gets only the entries that were pending, with the game's output in its place among
    // them; the entry published earlier, while log.stdout was false, is not printed again.
    EXPECT_EQ(out,
              "- [Game] pending one\ngame output\n! [Render] pending two\n"
              "! [Engine] Crashed: signal 11 (SIGSEGV). Backtrace:\n");
    take_log();
}

TEST_F(LogFileTest, EmergencyQuitMakesTheFileBeforeClosing)
{
    cvar_set("log.filename", "crash.log");
    // log_ready is never called here, yet the emergency quit writes the early entry and the
    // shutdown line to the file named by the pending cvar.
    log_error("Engine", "fatal thing");
    log_emergency_quit();
    ASSERT_TRUE(log_init());

    const std::string text = kvn_test::read_os_file(dir_.file("logs/crash.log"));
    EXPECT_NE(text.find("[Engine] fatal thing\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Engine] Logging shutting down\n"), std::string::npos) << text;
}

}  // namespace
