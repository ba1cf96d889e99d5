// Whole-file writes replace the file at once: a failed write leaves the old file
// and says why, and a writer killed at any moment leaves either the old or the
// new file, never a mix or a truncated one.
#include "fs/atomicfile.h"
#include "fs/filehelpers.h"

#include "support/fs_fixture.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using kvn_test::PhysfsSession;
using kvn_test::read_os_file;
using kvn_test::TempDir;

namespace {

std::vector<std::string> entries(const std::string &directory)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(directory.c_str())) {
        while (const dirent *e = readdir(dir)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        }
        closedir(dir);
    }
    return names;
}

mode_t mode_of(const std::string &path)
{
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(AtomicFile, ReplacesWholeFilesAndLeavesNoTemporaryFiles)
{
    TempDir dir;
    const std::string path = dir.file("save.txt");
    struct Step {
        const char *what;
        std::string contents;
    } steps[] = {{"new file", "first version"}, {"shorter", "2nd"}, {"empty", ""}, {"bigger", std::string(300000, 'z')}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(atomicfile_replace(path.c_str(), s.contents.data(), s.contents.size()), 1) << SDL_GetError();
        EXPECT_EQ(read_os_file(path), s.contents);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"save.txt"});
    }
    // A new file gets the usual permissions; a replaced one keeps its own.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(mode_of(path), 0666u & ~mask);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(atomicfile_replace(path.c_str(), "x", 1), 1);
    EXPECT_EQ(mode_of(path), 0640u);
    // A path without a directory is in the current one.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(atomicfile_replace("here.txt", "h", 1), 1);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(read_os_file(dir.file("here.txt")), "h");
}

// A failure at any step: the old file stays as it was, nothing is left behind,
// and the reason is in SDL's error.
TEST(AtomicFile, FailedWriteKeepsTheOldFileAndSaysWhy)
{
    TempDir dir;
    const std::string path = dir.file("save.txt");
    ASSERT_EQ(atomicfile_replace(path.c_str(), "old", 3), 1);

    // The disk filling up half-way, simulated with a file size limit (the
    // limit's signal is ignored so the write fails with EFBIG instead).
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string big(100000, 'n');
    const int ok = atomicfile_replace(path.c_str(), big.data(), big.size());
    const std::string error = SDL_GetError();
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(ok, 0);
    EXPECT_NE(error.find("save.txt"), std::string::npos) << error;
    EXPECT_NE(error.find("writing"), std::string::npos) << error;
    EXPECT_EQ(read_os_file(path), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"save.txt"});

    // Targets that cannot be files, and directories that do not exist.
    dir.mkdir("folder");
    for (const std::string &bad : {dir.file("folder"), dir.file("missing/save.txt"), dir.file("save.txt/inner"),
                                   dir.path() + "/", dir.path() + "/.."}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(atomicfile_replace(bad.c_str(), "d", 1), 0);
        EXPECT_STRNE(SDL_GetError(), "");
    }
    EXPECT_EQ(atomicfile_replace(nullptr, "d", 1), 0);
    EXPECT_EQ(atomicfile_replace(path.c_str(), nullptr, 1), 0);
    EXPECT_EQ(read_os_file(path), "old");
}

// A writer that died half-way leaves its temporary file; the next write of the
// same name removes it, but not the one of a writer still running.
TEST(AtomicFile, TemporaryFilesOfDeadWritersAreRemoved)
{
    TempDir dir;
    pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) {
        _exit(0);
    }
    waitpid(dead, nullptr, 0);
    const std::string stale = ".save.txt." + std::to_string(dead) + ".0.tmp";
    const std::string alive = ".save.txt." + std::to_string(getppid()) + ".3.tmp";
    const std::string other = ".other.txt." + std::to_string(dead) + ".0.tmp";
    for (const std::string &name : {stale, alive, other}) dir.write(name, "partial");

    ASSERT_EQ(atomicfile_replace(dir.file("save.txt").c_str(), "new", 3), 1);
    EXPECT_FALSE(kvn_test::os_file_exists(dir.file(stale)));
    EXPECT_TRUE(kvn_test::os_file_exists(dir.file(alive)));
    EXPECT_TRUE(kvn_test::os_file_exists(dir.file(other)));
}

// Paths outside the write directory's rules are refused before anything is
// written; leading and doubled slashes are fine.
TEST(AtomicFile, StorefileKeepsToTheWriteDirectory)
{
    TempDir root;
    const std::string write_dir = root.mkdir("write");
    PhysfsSession session({write_dir}, write_dir);
    ASSERT_TRUE(session.ok()) << session.error();
    for (const char *bad : {"../escape.txt", "a/../../escape.txt", "./x.txt", "a/./x.txt", "c:x.txt", "a\\b.txt",
                            "", "/", "a/.."}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(storefile(bad, "d", 1), 0);
    }
    EXPECT_FALSE(kvn_test::os_file_exists(root.file("escape.txt")));
    EXPECT_EQ(storefile("//saves//slot1.txt", "one", 3), 1);
    EXPECT_EQ(read_os_file(write_dir + "/saves/slot1.txt"), "one");
}

// The crash test: a child process writes a 20 MB save again and again, each
// version recognisable from its first line, and is killed with SIGKILL at a
// random moment; every time the file on disk is one whole version. Half the
// runs write through the write directory (storefile), half through the game
// directory writer (storefile_write_override).
std::string version(unsigned n)
{
    std::string text = "version " + std::to_string(n) + "\n";
    text.resize(20u << 20, static_cast<char>('a' + n % 26));
    text.replace(text.size() - 5, 5, "\nend\n");
    return text;
}

TEST(AtomicFile, SavesSurviveSigkillAtRandomMoments)
{
    constexpr int kills = 50;
    TempDir root;
    const std::string write_dir = root.mkdir("write");
    const std::string game_dir = root.mkdir("game");
    std::mt19937 random(12345);
    int intact = 0, mid_write = 0;

    for (int run = 0; run < kills; ++run) {
        const bool through_physfs = run % 2 == 0;
        const std::string file = (through_physfs ? write_dir : game_dir) + "/saves/game_state.txt";
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            PhysfsSession session({write_dir}, write_dir);
            for (unsigned n = 1;; ++n) {
                const std::string text = version(n);
                const int ok = through_physfs
                                   ? storefile("saves/game_state.txt", text.data(), text.size())
                                   : storefile_write_override(game_dir.c_str(), "saves/game_state.txt", text.data(),
                                                              text.size());
                if (!ok) _exit(3);
                if (n == 1 && write(ready[1], "1", 1) != 1) _exit(4);
            }
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the writer did not finish its first save";
        close(ready[0]);
        // Somewhere within the next few writes of 20 MB.
        usleep(std::uniform_int_distribution<int>(0, 400000)(random));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << status;

        const std::string saved = read_os_file(file);
        const unsigned n = static_cast<unsigned>(std::strtoul(saved.c_str() + 8, nullptr, 10));
        SCOPED_TRACE("run " + std::to_string(run) + ", version " + std::to_string(n));
        ASSERT_GE(n, 1u);
        EXPECT_TRUE(saved == version(n)) << "size " << saved.size();
        intact += saved == version(n);
        // The child's temporary file beside it means the kill came in the middle
        // of a write. The next run starts from an empty directory.
        const std::string saves = (through_physfs ? write_dir : game_dir) + "/saves";
        const std::string mark = "." + std::to_string(child) + ".";
        for (const std::string &name : entries(saves)) {
            mid_write += name.find(mark) != std::string::npos;
            remove((saves + "/" + name).c_str());
        }
    }
    std::printf("[ figures ] %d kills, %d files intact, %d kills in the middle of a write\n", kills, intact,
                mid_write);
    EXPECT_EQ(intact, kills);
    EXPECT_GT(mid_write, kills / 4) << "the kills should mostly land inside a write";
}

}  // namespace
