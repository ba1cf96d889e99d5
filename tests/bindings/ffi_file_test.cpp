// FFI::File against real PhysicsFS on temporary directories: host-file writes under
// the game and base directories, reads back through the virtual file system,
// listing, stat, delete, mount and image loading.
#include "ffi_fixture.h"

#include <physfs.h>
#include <unistd.h>

#include "render/image.h"

namespace ffi_test {
namespace {

// Every test drives FFI::File through file(), which prefixes the receiver and evaluates the call.
// Each expectation therefore compares inspected Ruby text: strings come back quoted, and nil and
// booleans as bare words. Effects are checked from the host side with the fixture's directory
// helpers. Some tests change PhysicsFS state directly, setting or clearing the write directory, to
// reach branches a script cannot. Plain writes land in the fixture's game directory and can be
// read back through the virtual file system in the same test, while write_root and append_root
// land in the base directory instead.
class FileTest : public FfiTest {
protected:
    std::string file(const std::string &call) { return eval("FFI::File.new." + call); }
};

TEST_F(FileTest, WriteCreatesParentsAndAppendAddsToTheSameFile)
{
    // Neither a nor a/b exists beforehand, so true here means both parent folders were created.
    EXPECT_EQ(file("write('a/b/c.txt', 'x')"), "true");
    EXPECT_EQ(kvn_test::read_os_file(game_dir_.file("a/b/c.txt")), "x");
    EXPECT_EQ(file("append('a/b/c.txt', 'x')"), "true");
    EXPECT_EQ(kvn_test::read_os_file(game_dir_.file("a/b/c.txt")), "xx");
    // The game directory is in the search path: the same file reads back.
    EXPECT_EQ(file("read('a/b/c.txt')"), "\"xx\"");
    EXPECT_EQ(file("path_exists('a/b/c.txt')"), "true");
    // path_exists answers true for a folder as well as for a file.
    EXPECT_EQ(file("path_exists('a/b')"), "true");
}

TEST_F(FileTest, AppendCreatesAMissingFile)
{
    // Like write, append creates the log folder and the file; the new file then holds only this
    // text.
    EXPECT_EQ(file("append('log/new.txt', 'first')"), "true");
    EXPECT_EQ(kvn_test::read_os_file(game_dir_.file("log/new.txt")), "first");
}

TEST_F(FileTest, EmptyWriteCreatesAnEmptyFile)
{
    EXPECT_EQ(file("write('empty.txt', '')"), "true");
    ASSERT_TRUE(kvn_test::os_file_exists(game_dir_.file("empty.txt")));
    EXPECT_EQ(kvn_test::read_os_file(game_dir_.file("empty.txt")), "");
    // Reading an empty file gives an empty string, unlike a missing file, which reads as nil.
    EXPECT_EQ(file("read('empty.txt')"), "\"\"");
}

TEST_F(FileTest, ReadIsByteExact)
{
    // Zero bytes, high bytes and line ends survive both directions.
    EXPECT_EQ(eval("d = \"a\\0b\\xFF\\r\\n\"; f = FFI::File.new; f.write('bin.dat', d); r = f.read('bin.dat'); "
                   "[r == d, r.bytesize]"),
              "[true, 6]");
    // The two-argument std::string form keeps all six bytes, including the zero, where the plain
    // char-pointer form would stop at it.
    EXPECT_EQ(kvn_test::read_os_file(game_dir_.file("bin.dat")), std::string("a\0b\xFF\r\n", 6));
}

TEST_F(FileTest, RootWritesGoUnderTheBaseDirectory)
{
    EXPECT_EQ(file("write_root('logs/history.txt', 'one')"), "true");
    EXPECT_EQ(file("append_root('logs/history.txt', '+two')"), "true");
    EXPECT_EQ(kvn_test::read_os_file(base_dir_.file("logs/history.txt")), "one+two");
    // Root writes are not mirrored into the game directory.
    EXPECT_FALSE(kvn_test::os_file_exists(game_dir_.file("logs/history.txt")));
}

// Host-file writes stay inside their directory: ".." parts and absolute paths
// are refused, and nothing is created outside.
TEST_F(FileTest, WritesThatWouldLeaveTheirDirectoryAnswerFalse)
{
    // Each call tries a different way out: a leading .., a .. that climbs back above the top after
    // going down, the same under write_root, and an absolute host path.
    for (const char *call : {"write('../escaped/x.txt', 'x')", "append('a/../../escaped.txt', 'x')",
                             "write_root('../escaped_root.txt', 'x')", "write('/tmp/kvn_escaped.txt', 'x')"}) {
        EXPECT_EQ(file(call), "false") << call;
    }
    // This is the host path the first call would have produced.
    EXPECT_FALSE(kvn_test::os_file_exists(game_dir_.file("../escaped/x.txt")));
    EXPECT_FALSE(kvn_test::os_file_exists("/tmp/kvn_escaped.txt"));
    EXPECT_EQ(file("write('dots..name/x..y.txt', 'x')"), "true");  // ".." inside a name is fine
}

// A link in the game or base directory that leads elsewhere is no way out:
// the write answers false, the log says which file and why, and the folder
// the link points to stays empty.
TEST_F(FileTest, WritesThroughALinkToAnotherFolderAnswerFalse)
{
    kvn_test::TempDir outside;
    for (const auto &directory : {game_dir_.path(), base_dir_.path()}) {
        // The same link name goes into both directories, so each of the four calls meets a link
        // whichever root it writes under.
        ASSERT_EQ(symlink(outside.path().c_str(), (directory + "/dirlink").c_str()), 0);
    }
    // Drops earlier lines, so only the refused calls' lines remain to be counted.
    drain_log();
    for (const char *call : {"write('dirlink/x.txt', 'x')", "append('dirlink/x.txt', 'x')",
                             "write_root('dirlink/deeper/x.txt', 'x')", "append_root('dirlink/x.txt', 'x')"}) {
        EXPECT_EQ(file(call), "false") << call;
    }
    // The link target must gain neither contents in x.txt nor the deeper folder that write_root
    // would have needed.
    EXPECT_EQ(kvn_test::read_os_file(outside.file("x.txt")), "");
    EXPECT_FALSE(kvn_test::os_file_exists(outside.file("deeper")));
    const auto lines = drain_log();
    // One line per refused call; only the first is checked for the file name and the reason.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].message.find("dirlink/x.txt"), std::string::npos) << lines[0].message;
    EXPECT_NE(lines[0].message.find("leads outside"), std::string::npos) << lines[0].message;
}

// The write directory's own copy, even where the search path finds another file
// of the same name first (a development build searches the game directory first).
TEST_F(FileTest, ReadWriteDirReadsOnlyTheWriteDirectory)
{
    // Pointing the write directory at the base directory makes it differ from the game directory,
    // where read finds the file first.
    ASSERT_NE(PHYSFS_setWriteDir(base_dir_.path().c_str()), 0);
    game_dir_.write("save.txt", "in the game");
    base_dir_.write("save.txt", "in the write directory");
    base_dir_.write("sub/deeper.txt", "deeper");
    base_dir_.mkdir("folder");
    game_dir_.write("only_game.txt", "x");

    // Plain read finds the game directory's copy, so the differing results below come from
    // read_write_dir looking only in the write directory.
    EXPECT_EQ(file("read('save.txt')"), "\"in the game\"");
    // A file that exists only in the game directory, a folder, a .. path and an absolute host path
    // all give nil rather than raising.
    const struct {
        const char *call;
        const char *result;
    } cases[] = {
        {"read_write_dir('save.txt')", "\"in the write directory\""},
        {"read_write_dir('sub/deeper.txt')", "\"deeper\""},
        {"read_write_dir('only_game.txt')", "nil"},
        {"read_write_dir('folder')", "nil"},
        {"read_write_dir('../outside.txt')", "nil"},
        {"read_write_dir('/etc/hostname')", "nil"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(file(c.call), c.result) << c.call;
    }
}

TEST_F(FileTest, FailedWritesAnswerFalse)
{
    // A file where a folder is needed makes creating blocker/ fail, for write and append alike.
    game_dir_.write("blocker", "a file, not a directory");
    EXPECT_EQ(file("write('blocker/x.txt', 'x')"), "false");
    EXPECT_EQ(file("append('blocker/x.txt', 'x')"), "false");
    // No game directory at all.
    SDL_free(game_directory);
    // With the global freed and nulled, writes answer false and get_game_dir gives an empty string
    // instead of raising.
    game_directory = nullptr;
    EXPECT_EQ(file("write('x.txt', 'x')"), "false");
    EXPECT_EQ(file("get_game_dir"), "\"\"");
}

TEST_F(FileTest, MissingFilesReadAsNilAndMinusOne)
{
    // Each query has its own not-found value: nil for read, stat and load_image, -1 for mtime,
    // false for path_exists and an empty array for list.
    EXPECT_EQ(file("read('nope.txt')"), "nil");
    EXPECT_EQ(file("mtime('nope.txt')"), "-1");
    EXPECT_EQ(file("path_exists('nope.txt')"), "false");
    EXPECT_EQ(file("stat('nope.txt')"), "nil");
    EXPECT_EQ(file("load_image('nope.png')"), "nil");
    EXPECT_EQ(file("list('nope')"), "[]");
}

TEST_F(FileTest, MtimeIsTheFilesModificationTime)
{
    game_dir_.write("m.txt", "m");
    // The margin of 120 seconds keeps a slow run from failing; the value is in seconds, like
    // Time.now.to_i.
    EXPECT_EQ(eval("(FFI::File.new.mtime('m.txt') - Time.now.to_i).abs < 120"), "true");
}

TEST_F(FileTest, DirectoryStrings)
{
    EXPECT_EQ(file("get_game_dir"), "\"" + game_dir_.path() + "\"");
    EXPECT_EQ(file("get_base_dir"), "\"" + base_dir_.path() + "\"");
}

TEST_F(FileTest, ListNamesTheEntriesOfADirectory)
{
    game_dir_.write("lst/a.txt", "a");
    game_dir_.write("lst/b.txt", "b");
    game_dir_.mkdir("lst/sub");
    // Sorted in the script so the expectation does not depend on listing order; subfolders are
    // listed by name alongside files.
    EXPECT_EQ(file("list('lst').sort"), "[\"a.txt\", \"b.txt\", \"sub\"]");
    game_dir_.mkdir("hollow");
    // An empty folder gives an empty array, the same as a missing one.
    EXPECT_EQ(file("list('hollow')"), "[]");
}

TEST_F(FileTest, StatDescribesFilesAndDirectories)
{
    game_dir_.write("st/file.txt", "hello");
    // The key order is part of the expectation. equal? checks that :path holds the very String
    // object passed in, and file_size 5 is the length of hello.
    EXPECT_EQ(eval("p = 'st/file.txt'; s = FFI::File.new.stat(p); "
                   "[s.keys, s[:path].equal?(p), s[:file_size], s[:readonly], s[:file_type], "
                   "s[:mod_time] > 0, s[:access_time].is_a?(Integer), s[:create_time].is_a?(Integer)]"),
              "[[:path, :file_size, :mod_time, :create_time, :access_time, :readonly, :file_type], true, 5, "
              "false, :regular, true, true, true]");
    EXPECT_EQ(file("stat('st')[:file_type]"), ":directory");
}

TEST_F(FileTest, DeleteRemovesAFileFromTheWriteDirectory)
{
    game_dir_.write("del.txt", "bye");
    // delete answers nil on success.
    EXPECT_EQ(file("delete('del.txt')"), "nil");
    EXPECT_FALSE(kvn_test::os_file_exists(game_dir_.file("del.txt")));
}

TEST_F(FileTest, DeleteFailuresRaiseWithThePhysfsErrorName)
{
    game_dir_.write("full/inside.txt", "x");
    struct Case {
        const char *path;
        bool unset_write_dir;
        const char *message;
    };
    // The message ends in the PhysicsFS error name. The last case clears the write directory
    // first, so a delete that would otherwise succeed fails, and the file must survive.
    const Case cases[] = {
        {"missing.txt", false, "Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND"},
        {"full", false, "Error occurred in delete_file: PHYSFS_ERR_DIR_NOT_EMPTY"},
        {"full/inside.txt", true, "Error occurred in delete_file: PHYSFS_ERR_NO_WRITE_DIR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        if (c.unset_write_dir) {
            // The write directory stays cleared for every later case, which is why this case comes
            // last.
            ASSERT_TRUE(PHYSFS_setWriteDir(nullptr));
        }
        Outcome out = run(std::string("FFI::File.new.delete('") + c.path + "')");
        EXPECT_TRUE(out.raised);
        EXPECT_EQ(out.error_class, "RuntimeError");
        EXPECT_EQ(out.message, c.message);
    }
    EXPECT_TRUE(kvn_test::os_file_exists(game_dir_.file("full/inside.txt")));
}

TEST_F(FileTest, MountPutsADirectoryOrArchiveInFrontOfTheSearchPath)
{
    kvn_test::TempDir extra;
    extra.write("shadow.txt", "from the mount");
    game_dir_.write("shadow.txt", "from the game");
    // mount answers nil on success. The mounted file is then read back under the mount's host path
    // as a prefix, so it does not clash with the game directory's shadow.txt.
    EXPECT_EQ(file("mount('" + extra.path() + "')"), "nil");
    EXPECT_EQ(file("read('" + extra.path() + "/shadow.txt')"), "\"from the mount\"");

    kvn_test::TempDir packed;
    packed.write("inzip/data.txt", "zipped");
    const std::string zip = extra.file("pack.zip");
    // The ZIP is built inside the folder already mounted, then mounted itself and read back under
    // its own path in the same way.
    ASSERT_TRUE(kvn_test::make_zip(packed.path(), zip));
    EXPECT_EQ(file("mount('" + zip + "')"), "nil");
    EXPECT_EQ(file("read('" + zip + "/inzip/data.txt')"), "\"zipped\"");
}

TEST_F(FileTest, MountOfAnEmptyStringIsAnInvalidArgument)
{
    // Reading the code resets the stored error, so the check after the call sees only what
    // mount('') set.
    PHYSFS_getLastErrorCode();  // clear
    EXPECT_EQ(file("mount('')"), "nil");
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_INVALID_ARGUMENT);
    // A path that does not exist is logged, not raised.
    EXPECT_EQ(file("mount('" + game_dir_.file("no/such/dir") + "')"), "nil");
    bool logged = false;
    for (const LogLine &line : drain_log()) logged |= line.message.find("no/such/dir") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(FileTest, LoadImageGivesPixelsWidthAndHeight)
{
    // Two pixels, RGBA bytes: opaque red and a half-transparent dark one.
    const uint8_t rgba[] = {255, 0, 0, 255, 1, 2, 3, 128};
    size_t size = 0;
    // Encodes the two RGBA pixels as a PNG of width 2 and height 1.
    uint8_t *png = encode_png(rgba, 2, 1, 0, 0, &size);
    ASSERT_NE(png, nullptr);
    game_dir_.write("sprites/two.png", std::string(reinterpret_cast<char *>(png), size));
    // The encoder's buffer is released with SDL_free once its bytes are copied into the file.
    SDL_free(png);
    game_dir_.write("sprites/bad.png", "not an image at all");

    // Each pixel comes back as one integer with R in the low byte and A in the high byte. So
    // 255,0,0,255 gives 0xFF0000FF and 1,2,3,128 gives 0x80030201, followed by the width 2 and the
    // height 1.
    EXPECT_EQ(file("load_image('sprites/two.png')"),
              "[[" + std::to_string(0xFF0000FFu) + ", " + std::to_string(0x80030201u) + "], 2, 1]");
    // Bytes that do not decode give nil, the same as a missing file.
    EXPECT_EQ(file("load_image('sprites/bad.png')"), "nil");
}

}  // namespace
}  // namespace ffi_test
