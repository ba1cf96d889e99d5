/*
 * Exercises the file helpers in both directions: files are placed with TempDir and read back
 * through the helpers, or written through them and checked with read_os_file. The FileHelpers
 * fixture mounts a write directory ahead of a game directory, like a production build, and makes
 * the write directory PhysicsFS's write target. The LinkedGame fixture fills a game directory with
 * symbolic links that point both inside and outside it. Its tests check that writers and the
 * direct reader never reach the outside folder. The last test lowers the file size limit to make
 * appends fail part-way.
 */
#include "fs/filehelpers.h"

#include "support/fs_fixture.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

using kvn_test::PhysfsSession;
using kvn_test::read_os_file;
using kvn_test::TempDir;

namespace {

// Holds a buffer from loadfile or loadfile_override and releases it with SDL_free when the scope
// ends, even when an ASSERT leaves a loop iteration early.
struct SdlText {
    char *text;
    ~SdlText() { SDL_free(text); }
};

// A game directory under a write directory that is searched first, as in a
// production build.
class FileHelpers : public ::testing::Test {
protected:
    // The write directory is searched first, so a file written there hides one of the same name in
    // the game directory. An ASSERT failure here skips the test body.
    void SetUp() override
    {
        session = std::make_unique<PhysfsSession>(
            std::vector<std::string>{write_dir.path(), game.path()}, write_dir.path());
        ASSERT_TRUE(session->ok()) << session->error();
    }

    TempDir game;
    TempDir write_dir;
    // Declared after both TempDirs, so it is destroyed first and PhysicsFS lets go of the
    // directories before they are removed.
    std::unique_ptr<PhysfsSession> session;
};

TEST_F(FileHelpers, LoadfileReturnsTheWholeFileWithAnUncountedZero)
{
    // The binary case holds NUL bytes, so the check must go by the returned length and not by
    // strlen.
    const struct {
        const char *name;
        std::string contents;
    } cases[] = {
        {"empty.txt", ""},
        {"hello.txt", "hello\n"},
        {"sub/dir/binary.bin", std::string("a\0b\0\xff", 5)},
        {"big.txt", std::string(100000, 'x')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        game.write(c.name, c.contents);
        // Preset to a value no case has, so a loadfile that never sets the length fails the next
        // check.
        size_t length = 12345;
        SdlText loaded{loadfile(c.name, &length)};
        ASSERT_NE(loaded.text, nullptr);
        EXPECT_EQ(length, c.contents.size());
        EXPECT_EQ(std::string(loaded.text, length), c.contents);
        // The terminating zero sits just past the counted bytes: for "hello\n", length is 6 and
        // text[6] is '\0'.
        EXPECT_EQ(loaded.text[length], '\0');
    }
    // The length is optional.
    SdlText loaded{loadfile("hello.txt", nullptr)};
    EXPECT_STREQ(loaded.text, "hello\n");
}

TEST_F(FileHelpers, LoadfileFailsForMissingFilesAndDirectories)
{
    game.mkdir("folder");
    for (const char *path : {"missing.txt", "folder", "folder/missing.txt"}) {
        SCOPED_TRACE(path);
        // Preset to 99 so the test can tell that each failure resets the length to 0 and does not
        // leave it untouched.
        size_t length = 99;
        EXPECT_EQ(loadfile(path, &length), nullptr);
        EXPECT_EQ(length, 0u);
    }
    size_t length = 99;
    EXPECT_EQ(loadfile(nullptr, &length), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(FileHelpers, StorefileCreatesParentsAndReplacesTheFile)
{
    EXPECT_EQ(storefile("top.txt", "top", 3), 1);
    EXPECT_EQ(read_os_file(write_dir.file("top.txt")), "top");

    EXPECT_EQ(storefile("a/b/c.txt", "nested", 6), 1);
    EXPECT_EQ(read_os_file(write_dir.file("a/b/c.txt")), "nested");

    // A shorter second write leaves nothing of the first behind.
    EXPECT_EQ(storefile("a/b/c.txt", "new", 3), 1);
    EXPECT_EQ(read_os_file(write_dir.file("a/b/c.txt")), "new");

    // Length zero creates an empty file (the data pointer is not used).
    EXPECT_EQ(storefile("empty/zero.txt", nullptr, 0), 1);
    // The empty file must exist on disk, not just read back as empty.
    ASSERT_TRUE(kvn_test::os_file_exists(write_dir.file("empty/zero.txt")));
    EXPECT_EQ(read_os_file(write_dir.file("empty/zero.txt")), "");

    // Written files are visible through the search path at once.
    SdlText loaded{loadfile("a/b/c.txt", nullptr)};
    EXPECT_STREQ(loaded.text, "new");
}

TEST_F(FileHelpers, AppendfileCreatesAMissingFileThenAppends)
{
    EXPECT_EQ(appendfile("logs/game.log", "one\n", 4), 1);
    EXPECT_EQ(appendfile("logs/game.log", "two\n", 4), 1);
    EXPECT_EQ(appendfile("logs/game.log", nullptr, 0), 1);
    EXPECT_EQ(read_os_file(write_dir.file("logs/game.log")), "one\ntwo\n");

    EXPECT_EQ(appendfile("logs/empty.log", nullptr, 0), 1);
    EXPECT_TRUE(kvn_test::os_file_exists(write_dir.file("logs/empty.log")));
}

TEST_F(FileHelpers, WritersFailWhenTheFileCannotBeCreated)
{
    // A parent that is a regular file cannot become a directory.
    write_dir.write("blocker", "x");
    EXPECT_EQ(storefile("blocker/file.txt", "data", 4), 0);
    EXPECT_EQ(appendfile("blocker/file.txt", "data", 4), 0);
    // Data missing for a nonzero length.
    EXPECT_EQ(storefile("fine.txt", nullptr, 4), 0);

    // Clearing the write directory leaves the writers nowhere to write. It comes after the blocker
    // cases because it stays in effect for the rest of the test.
    ASSERT_TRUE(PHYSFS_setWriteDir(nullptr));
    EXPECT_EQ(storefile("nowhere.txt", "data", 4), 0);
    EXPECT_EQ(appendfile("nowhere.txt", "data", 4), 0);
}

TEST_F(FileHelpers, LastmodtimeAndPathExists)
{
    const std::string file = game.write("dated.txt", "x");
    // The fields are access time then modification time. Making them differ shows that lastmodtime
    // reports the modification time, 1234567890.
    utimbuf times{1000000000, 1234567890};
    ASSERT_EQ(utime(file.c_str(), &times), 0);
    EXPECT_EQ(lastmodtime("dated.txt"), 1234567890);
    EXPECT_EQ(lastmodtime("missing.txt"), -1);
    EXPECT_EQ(lastmodtime(nullptr), -1);

    game.mkdir("metadata");
    const struct {
        const char *path;
        int exists;
    } cases[] = {
        {"dated.txt", 1}, {"metadata", 1}, {"missing.txt", 0}, {"metadata/missing.txt", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_exists(c.path), c.exists);
    }
    EXPECT_EQ(path_exists(nullptr), 0);
}

// CR, LF and CRLF each end one line, while LF followed by CR is two breaks. A final break yields a
// trailing empty line, so "a\nb\n" gives 3 entries and empty text gives one empty line.
TEST_F(FileHelpers, SplitTextfileBreaksAtCrLfAndCrLfPairs)
{
    const struct {
        const char *name;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty", "", {""}},
        {"no break", "abc", {"abc"}},
        {"lf", "a\nb", {"a", "b"}},
        {"trailing lf", "a\nb\n", {"a", "b", ""}},
        {"cr", "a\rb\r", {"a", "b", ""}},
        {"crlf is one break", "a\r\nb\r\n", {"a", "b", ""}},
        {"mixed", "a\r\nb\n", {"a", "b", ""}},
        {"lf cr is two breaks", "a\n\rb", {"a", "", "b"}},
        {"cr cr lf", "a\r\r\nb", {"a", "", "b"}},
        {"blank lines", "\n\n", {"", "", ""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        game.write("split.txt", c.text);
        // Preset so that a count left unset shows up as 999 and fails the size check.
        unsigned count = 999;
        char **lines = split_textfile_into_lines("split.txt", &count);
        ASSERT_NE(lines, nullptr);
        ASSERT_EQ(count, c.lines.size());
        for (unsigned i = 0; i < count; ++i) {
            EXPECT_EQ(lines[i], c.lines[i]) << "line " << i;
        }
        // The array carries a null entry after the last line, so callers can walk it without the
        // count.
        EXPECT_EQ(lines[count], nullptr);
        free_split_textfile(lines);
    }
}

// 1000 lines, each ending in CRLF, yield 1001 entries: line0 to line999 plus the empty text after
// the final break.
TEST_F(FileHelpers, SplitTextfileGrowsForManyLinesAndFailsForMissingFiles)
{
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        text += "line" + std::to_string(i) + "\r\n";
    }
    game.write("many.txt", text);
    unsigned count = 0;
    char **lines = split_textfile_into_lines("many.txt", &count);
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(count, 1001u);
    EXPECT_STREQ(lines[0], "line0");
    EXPECT_STREQ(lines[999], "line999");
    EXPECT_STREQ(lines[1000], "");
    EXPECT_EQ(lines[1001], nullptr);
    free_split_textfile(lines);

    // Failure must reset the count to 0, and free_split_textfile must accept the null that failure
    // returns.
    count = 7;
    EXPECT_EQ(split_textfile_into_lines("missing.txt", &count), nullptr);
    EXPECT_EQ(count, 0u);
    free_split_textfile(nullptr);
}

// The text splits at the first '=' and both sides are trimmed of spaces and tabs, so later '='
// signs stay in the value. An empty key or a missing '=' returns 0. Blank lines and lines whose
// first non-blank character is '#' or ';' return 1 with no key.
TEST(SplitKeyValue, Table)
{
    const struct {
        const char *line;
        int result;
        const char *key;   // null: no key expected
        const char *value;
    } cases[] = {
        {"name=value", 1, "name", "value"},
        {"  \t renderer.vsync  =  false \t ", 1, "renderer.vsync", "false"},
        {"url = a=b = c ", 1, "url", "a=b = c"},
        {"key=", 1, "key", ""},
        {"key =   ", 1, "key", ""},
        {"inner space key = v", 1, "inner space key", "v"},
        {"=value", 0, nullptr, nullptr},
        {"   = value", 0, nullptr, nullptr},
        {"no equals sign", 0, nullptr, nullptr},
        {"# comment = ignored", 1, nullptr, nullptr},
        {"  ; also a comment", 1, nullptr, nullptr},
        {"", 1, nullptr, nullptr},
        {" \t  ", 1, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string buffer = c.line;
        // Non-null placeholders show that the function writes null for comments and blank lines,
        // rather than leaving the outputs as they were.
        char *key = reinterpret_cast<char *>(1);
        char *value = reinterpret_cast<char *>(1);
        EXPECT_EQ(split_key_value_string(buffer.data(), &key, &value), c.result);
        if (c.key) {
            ASSERT_NE(key, nullptr);
            ASSERT_NE(value, nullptr);
            EXPECT_STREQ(key, c.key);
            EXPECT_STREQ(value, c.value);
        } else {
            EXPECT_EQ(key, nullptr);
            EXPECT_EQ(value, nullptr);
        }
    }
}

// The two writers that bypass PhysicsFS work without it.
TEST(WriteOverride, CreatesDirectoriesStoresAndAppends)
{
    TempDir root;
    // Neither level of the base exists yet, so the first store must create them along with slot/1.
    const std::string base = root.file("saves/deeper");

    EXPECT_EQ(storefile_write_override(base.c_str(), "slot/1/state.txt", "first", 5), 1);
    EXPECT_EQ(read_os_file(base + "/slot/1/state.txt"), "first");
    EXPECT_EQ(storefile_write_override(base.c_str(), "slot/1/state.txt", "2nd", 3), 1);
    EXPECT_EQ(read_os_file(base + "/slot/1/state.txt"), "2nd");

    EXPECT_EQ(appendfile_write_override(base.c_str(), "log.txt", "a", 1), 1);
    EXPECT_EQ(appendfile_write_override(base.c_str(), "log.txt", "b", 1), 1);
    EXPECT_EQ(read_os_file(base + "/log.txt"), "ab");

    EXPECT_EQ(storefile_write_override(base.c_str(), "zero.txt", nullptr, 0), 1);
    EXPECT_TRUE(kvn_test::os_file_exists(base + "/zero.txt"));

    // New levels are private to the user.
    struct stat info = {};
    ASSERT_EQ(stat((base + "/slot").c_str(), &info), 0);
    // Checked on "slot", a level the writer itself created under the base.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(WriteOverride, FailsWhenAPathLevelIsAFile)
{
    TempDir root;
    root.write("file", "x");
    EXPECT_EQ(storefile_write_override(root.path().c_str(), "file/inner.txt", "d", 1), 0);
    EXPECT_EQ(appendfile_write_override(root.path().c_str(), "file/inner.txt", "d", 1), 0);
    EXPECT_EQ(storefile_write_override(nullptr, "x.txt", "d", 1), 0);

    // With PhysicsFS running, the failed levels leave an error code behind
    // instead of crashing on PhysicsFS's allocator.
    PhysfsSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    EXPECT_EQ(storefile_write_override(root.path().c_str(), "file/inner.txt", "d", 1), 0);
    EXPECT_NE(PHYSFS_getLastErrorCode(), PHYSFS_ERR_OK);
}

// Sorted so that comparing directory listings does not depend on readdir's order.
std::vector<std::string> sorted_entries(const std::string &directory)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(directory.c_str())) {
        while (const dirent *e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A game directory holding links of every kind, and a folder outside it that
// must stay exactly as it was whatever the game writes.
class LinkedGame : public ::testing::Test {
protected:
    // Relative link targets resolve from the link's own directory. real/up_and_back climbs from
    // game/real to the root and comes back into game/real, so it stays inside. dirlink,
    // filelink.txt and dangling all lead outside the game.
    void SetUp() override
    {
        dir = root.mkdir("game");
        root.write("game/real/inside.txt", "");
        outside.write("victim.txt", "untouched");
        ASSERT_EQ(symlink(outside.path().c_str(), (dir + "/dirlink").c_str()), 0);
        ASSERT_EQ(symlink((outside.path() + "/victim.txt").c_str(), (dir + "/filelink.txt").c_str()), 0);
        ASSERT_EQ(symlink((outside.path() + "/missing").c_str(), (dir + "/dangling").c_str()), 0);
        ASSERT_EQ(symlink("real", (dir + "/inlink").c_str()), 0);
        ASSERT_EQ(symlink("real/inside.txt", (dir + "/inside_link.txt").c_str()), 0);
        ASSERT_EQ(symlink("../../game/real", (dir + "/real/up_and_back").c_str()), 0);
    }

    // Checks both that no new entry appeared through dirlink and that victim.txt kept its bytes
    // through filelink.txt.
    void expect_outside_untouched()
    {
        EXPECT_EQ(sorted_entries(outside.path()), std::vector<std::string>{"victim.txt"});
        EXPECT_EQ(read_os_file(outside.file("victim.txt")), "untouched");
    }

    TempDir root;
    TempDir outside;
    std::string dir;
};

// Links are followed only as far as they stay inside the directory; a write
// that would leave it fails before anything is made.
TEST_F(LinkedGame, WritersFollowLinksOnlyInsideTheirDirectory)
{
    // "../game/x.txt" resolves back into the game but is still refused, because its path leaves
    // the directory on the way.
    const struct {
        const char *name;
        bool append;
        const char *lands;  // where the bytes end up, or null when refused
    } cases[] = {
        {"dirlink/x.txt", false, nullptr},
        {"dirlink/x.txt", true, nullptr},
        {"dirlink/new/deeper/x.txt", false, nullptr},
        {"dangling/x.txt", true, nullptr},
        {"filelink.txt", true, nullptr},
        {"../game/x.txt", false, nullptr},
        {"inlink/a.txt", false, "real/a.txt"},
        {"inlink/b.txt", true, "real/b.txt"},
        {"real/up_and_back/c.txt", true, "real/c.txt"},
        {"inside_link.txt", true, "real/inside.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.append ? " (append)" : " (store)"));
        // Cleared so that the error-message check below sees only what this case set.
        SDL_ClearError();
        const int ok = c.append ? appendfile_write_override(dir.c_str(), c.name, "data", 4)
                                : storefile_write_override(dir.c_str(), c.name, "data", 4);
        EXPECT_EQ(ok, c.lands ? 1 : 0);
        if (c.lands) {
            EXPECT_EQ(read_os_file(dir + "/" + c.lands), "data");
        } else {
            // A refusal names the path it was given in SDL's error.
            EXPECT_NE(std::string(SDL_GetError()).find(c.name), std::string::npos) << SDL_GetError();
        }
    }
    expect_outside_untouched();

    // Replacing a file that is a link replaces the link: the new file is in
    // the game, the linked file keeps its bytes.
    EXPECT_EQ(storefile_write_override(dir.c_str(), "filelink.txt", "new", 3), 1);
    struct stat info {};
    // lstat looks at the entry itself rather than its target, proving the link was replaced by a
    // regular file.
    ASSERT_EQ(lstat((dir + "/filelink.txt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(read_os_file(dir + "/filelink.txt"), "new");
    expect_outside_untouched();
}

// The write-directory helpers and the reader that bypasses the search path keep
// to the same rule.
TEST_F(LinkedGame, WriteDirectoryHelpersAndTheDirectReaderKeepInside)
{
    // The game directory is both the only search directory and the write directory, so the
    // PhysicsFS writers face the same links.
    PhysfsSession session({dir}, dir);
    ASSERT_TRUE(session.ok()) << session.error();
    EXPECT_EQ(storefile("dirlink/x.txt", "data", 4), 0);
    EXPECT_EQ(appendfile("dirlink/x.txt", "data", 4), 0);
    EXPECT_EQ(appendfile("filelink.txt", "data", 4), 0);
    expect_outside_untouched();

    EXPECT_EQ(appendfile("inlink/log.txt", "data", 4), 1);
    EXPECT_EQ(read_os_file(dir + "/real/log.txt"), "data");

    size_t length = 0;
    // loadfile_override reads straight from the directory, outside the search path, following
    // links that stay inside.
    SdlText inside{loadfile_override(dir.c_str(), "inlink/log.txt", &length)};
    EXPECT_STREQ(inside.text, "data");
    for (const char *escaping : {"dirlink/victim.txt", "filelink.txt", "../game/real/log.txt"}) {
        SCOPED_TRACE(escaping);
        SdlText read{loadfile_override(dir.c_str(), escaping, &length)};
        EXPECT_EQ(read.text, nullptr);
    }
}

// An append that runs out of room (a file size limit stands in for a full
// disk; its signal is ignored so that writes fail with EFBIG) leaves the file
// as it was, or absent when the append would have made it.
TEST(Appends, AreWholeOrNothingWhenTheDiskFillsUp)
{
    TempDir game;
    TempDir write_dir;
    PhysfsSession session({write_dir.path()}, write_dir.path());
    ASSERT_TRUE(session.ok()) << session.error();
    const std::string old(1000, 'o');
    const std::string big(100000, 'n');

    // The same checks run against both appenders. appendfile ignores the directory argument
    // because the session already set the write directory.
    const struct {
        const char *writer;
        std::string directory;
        int (*append)(const std::string &directory, const char *name, const std::string &bytes);
    } writers[] = {
        {"appendfile_write_override", game.path(),
         [](const std::string &directory, const char *name, const std::string &bytes) {
             return appendfile_write_override(directory.c_str(), name, bytes.data(), bytes.size());
         }},
        {"appendfile", write_dir.path(),
         [](const std::string &, const char *name, const std::string &bytes) {
             return appendfile(name, bytes.data(), bytes.size());
         }},
    };
    // With SIGXFSZ ignored, going over the limit makes write fail with EFBIG instead of killing
    // the test process.
    signal(SIGXFSZ, SIG_IGN);
    for (const auto &w : writers) {
        SCOPED_TRACE(w.writer);
        // 1000 bytes, well under the 4096-byte limit set below.
        ASSERT_EQ(w.append(w.directory, "logs/old.txt", old), 1);

        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // 1000 + 100000 bytes go past 4096, so this append must fail and leave the file at its old
        // 1000 bytes.
        const int grown = w.append(w.directory, "logs/old.txt", big);
        // Captured now, because the appends that follow overwrite SDL's error.
        const std::string error = SDL_GetError();
        // 100000 bytes cannot fit, and the file this append would have created must not be left
        // behind.
        const int made = w.append(w.directory, "logs/new.txt", big);
        // 1004 bytes fit. The file ends up exactly old + "fits" only if the failed append left
        // nothing behind.
        const int small_one = w.append(w.directory, "logs/old.txt", "fits");
        // Restored before any EXPECT, so only the three appends run under the limit.
        setrlimit(RLIMIT_FSIZE, &saved);

        EXPECT_EQ(grown, 0);
        EXPECT_NE(error.find("logs/old.txt"), std::string::npos) << error;
        EXPECT_NE(error.find(strerror(EFBIG)), std::string::npos) << error;
        EXPECT_EQ(made, 0);
        EXPECT_FALSE(kvn_test::os_file_exists(w.directory + "/logs/new.txt"));
        EXPECT_EQ(small_one, 1);
        EXPECT_EQ(read_os_file(w.directory + "/logs/old.txt"), old + "fits");
    }
}

} // namespace
