// The native-extension loader on real directories and ZIP archives: in place from
// a directory (nothing written), through a removed copy from an archive, and the
// failures (no file, not a shared object, no entry point), which log, answer
// null or false and leave no copy behind.
#include "bindings/ffi_fixture.h"

#include <physfs.h>

#include <ctime>
#include <string>

#include "bindings/extension/ffi_extension.h"
#include "support/fs_fixture.h"

namespace ffi_test {
namespace {

// Each test puts the prebuilt test library, or junk bytes, into the fixture's game directory or
// into a ZIP that mount_zip builds and mounts. It then drives dlopenfile, dlsymfile and
// dlclosefile from C++, or kor_dlopen from a script. Results are checked three ways: the returned
// handle or symbol, the log lines drained after the call, and whether the copy folder under the
// game directory exists. answer_of turns the library's exported test symbol into a callable
// function, and logged matches drained lines exactly. The ZIP's source and output sit in their own
// temporary directories, so the archive itself never lands in the game directory.
class ExtensionTest : public FfiTest {
protected:
    // Reads the test library's bytes from the host path the build supplies, so each test can place
    // a copy wherever it needs.
    std::string plain_library() const { return kvn_test::read_os_file(KORVANE_PLAIN_LIBRARY); }

    // Mounts a ZIP holding the files (path, bytes) behind the game directory.
    void mount_zip(const std::vector<std::pair<std::string, std::string>> &files)
    {
        // Files accumulate in archive_source_, so every ZIP built here also holds anything written
        // by earlier calls.
        for (const auto &[path, bytes] : files) archive_source_.write(path, bytes);
        const std::string zip = archive_dir_.file("game.zip");
        ASSERT_TRUE(kvn_test::make_zip(archive_source_.path(), zip));
        // On failure, the message carries PhysicsFS's text for the last error code.
        ASSERT_NE(PHYSFS_mount(zip.c_str(), nullptr, 1), 0) << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    }

    bool copy_folder_exists() const { return kvn_test::os_file_exists(game_dir_.file(extension_copy_folder)); }

    // Whole-message equality: a line that only contains the text does not count.
    static bool logged(const std::vector<LogLine> &lines, const std::string &message)
    {
        for (const LogLine &line : lines) {
            if (line.message == message) return true;
        }
        return false;
    }

    static int (*answer_of(kvn_library *library))(void)
    {
        // A null from dlsymfile comes back as a null function pointer, which callers must check
        // before calling.
        return reinterpret_cast<int (*)(void)>(dlsymfile(library, "korvane_test_answer"));
    }

    kvn_test::TempDir archive_source_;
    kvn_test::TempDir archive_dir_;
};

TEST_F(ExtensionTest, ASharedObjectInADirectoryLoadsInPlaceAndWritesNothing)
{
    // dlopenfile is given the name without its suffix; the logged lines below show .so being added
    // before the lookup.
    game_dir_.write("ext/plain.so", plain_library());
    kvn_library *library = dlopenfile("ext/plain");
    ASSERT_NE(library, nullptr);
    auto answer = answer_of(library);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(dlsymfile(library, "no_such_symbol"), nullptr);
    dlclosefile(library);

    const std::vector<LogLine> lines = drain_log();
    // These lines trace name resolution, the real directory PhysicsFS reports, and the load
    // itself.
    for (const char *message : {"dlopenfile ext/plain", "fname_with_extension ext/plain.so",
                                "dlopenfile_internal ext/plain.so", "dlsymfile"}) {
        EXPECT_TRUE(logged(lines, message)) << message;
    }
    EXPECT_TRUE(logged(lines, "PHYSFS_getRealDir is " + game_dir_.path()));
    // realpath resolves any links in the temporary path, because the load line is expected to
    // carry the resolved host path.
    char *real = realpath(game_dir_.file("ext/plain.so").c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_TRUE(logged(lines, std::string("load_shared_object ") + real));
    free(real);
    EXPECT_FALSE(copy_folder_exists());
}

TEST_F(ExtensionTest, ASharedObjectInAnArchiveIsCopiedLoadedAndItsCopyRemoved)
{
    // garbage.so travels in the same archive, so a second copy is attempted right after the first.
    mount_zip({{"plain.so", plain_library()}, {"garbage.so", "not a shared object"}});
    kvn_library *library = dlopenfile("plain");
    ASSERT_NE(library, nullptr);
    EXPECT_FALSE(copy_folder_exists()) << "the copy and its folder are gone once loaded";
    // The next copy in the same second gets a name of its own: under the first
    // one's name the dynamic loader would answer with the library loaded first.
    EXPECT_EQ(dlopenfile("garbage"), nullptr);
    auto answer = answer_of(library);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    dlclosefile(library);
    const std::vector<LogLine> lines = drain_log();
    bool loaded_copy = false;
    // A copy's load is recognised by its line: it starts with load_shared_object and names an obj-
    // file inside korvane-sharedobjs, unlike the in-place load from a directory.
    for (const LogLine &line : lines) {
        loaded_copy |= line.message.find("load_shared_object ") == 0 &&
                       line.message.find("/korvane-sharedobjs/obj-") != std::string::npos;
    }
    EXPECT_TRUE(loaded_copy);
}

TEST_F(ExtensionTest, ACopyNeverOverwritesAFileOfTheSameName)
{
    // Names are made from the time in seconds and an attempt number: occupy
    // attempt 0 for this second and the next.
    const unsigned long long now = static_cast<unsigned long long>(std::time(nullptr));
    // Both this second's and the next second's first names are taken, in case the clock ticks
    // before the copy is made.
    const std::string first = std::string(extension_copy_folder) + "/obj-" + std::to_string(now) + "-0.so";
    const std::string next = std::string(extension_copy_folder) + "/obj-" + std::to_string(now + 1) + "-0.so";
    game_dir_.write(first, "another load's copy");
    game_dir_.write(next, "another load's copy");
    mount_zip({{"plain.so", plain_library()}});

    kvn_library *library = dlopenfile("plain");
    ASSERT_NE(library, nullptr);
    dlclosefile(library);
    // Both placeholders must keep their contents after a successful load.
    EXPECT_EQ(kvn_test::read_os_file(game_dir_.file(first)), "another load's copy");
    EXPECT_EQ(kvn_test::read_os_file(game_dir_.file(next)), "another load's copy");
    EXPECT_FALSE(kvn_test::os_file_exists(game_dir_.file(std::string(extension_copy_folder) + "/obj-" +
                                                         std::to_string(now) + "-1.so")));
}

// name is both the dlopenfile argument and the file's stem; empty bytes means no file is written
// anywhere.
struct FailureCase {
    const char *name;
    bool in_archive;    // where the bad file goes (none when bytes is empty)
    std::string bytes;
};

TEST_F(ExtensionTest, WhatCannotBeLoadedAnswersNullAndLeavesNoCopy)
{
    // The test library built for another machine: e_machine (bytes 18-19) says AArch64.
    std::string other_machine = plain_library();
    ASSERT_GT(other_machine.size(), 20u);
    // Only these two header bytes differ from the loadable library.
    other_machine[18] = static_cast<char>(0xB7);
    other_machine[19] = 0;
    const FailureCase cases[] = {
        {"missing", false, ""},
        {"garbage_in_directory", false, "not an ELF file at all"},
        {"garbage_in_archive", true, "not an ELF file at all"},
        {"other_machine_in_directory", false, other_machine},
        {"other_machine_in_archive", true, other_machine},
    };
    std::vector<std::pair<std::string, std::string>> archived;
    for (const FailureCase &c : cases) {
        // Archive files are gathered first, because mount_zip builds the ZIP in one go; directory
        // files are written at once.
        if (!c.bytes.empty() && c.in_archive) archived.emplace_back(std::string(c.name) + ".so", c.bytes);
        if (!c.bytes.empty() && !c.in_archive) game_dir_.write(std::string(c.name) + ".so", c.bytes);
    }
    mount_zip(archived);
    // Discards the setup's lines so that each case's drain holds only its own call.
    drain_log();
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dlopenfile(c.name), nullptr);
        const std::vector<LogLine> lines = drain_log();
        ASSERT_FALSE(lines.empty());
        // Every failure ends in this same info-level Engine line, so the cause is found only in
        // earlier lines.
        EXPECT_EQ(lines.back().message, "dlopenfile dlopenfile was NULL!");
        EXPECT_EQ(lines.back().subsystem, "Engine");
        EXPECT_EQ(lines.back().level, log_level_info);
        EXPECT_FALSE(copy_folder_exists());
    }

    // A null library gives a null symbol and its own log line.
    EXPECT_EQ(dlsymfile(nullptr, "korvane_test_answer"), nullptr);
    EXPECT_TRUE(logged(drain_log(), "lib was NULL!"));
    dlclosefile(nullptr);  // does nothing
}

TEST_F(ExtensionTest, KorDlopenAnswersFalseWithTheReasonLogged)
{
    // plain loads but lacks the entry point, while absent has no file at all.
    game_dir_.write("plain.so", plain_library());
    const struct {
        const char *name;
        const char *reason;
    } cases[] = {
        {"plain", "* WARNING: The native extension =plain.so= has no entry point ~korvane_extension_init~."},
        {"absent", "* WARNING: The native extension =absent.so= could not be loaded (see the lines above)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // In both cases the script gets false rather than an exception, and the reason is the last
        // line, at warn level.
        EXPECT_EQ(eval(std::string("FFI::Misc.new.kor_dlopen('") + c.name + "')"), "false");
        const std::vector<LogLine> lines = drain_log();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().message, c.reason);
        EXPECT_EQ(lines.back().level, log_level_warn);
    }
    // A nil name is not logged as false; it is raised to the script as a TypeError.
    Outcome wrong = run("FFI::Misc.new.kor_dlopen(nil)");
    EXPECT_TRUE(wrong.raised);
    EXPECT_EQ(wrong.error_class, "TypeError");
}

} // namespace
} // namespace ffi_test
