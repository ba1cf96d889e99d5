// The example native extension (examples/extension/hello.cpp) loaded by a small
// game through $kor.dlopen, once from a game directory and once from a ZIP
// appended to a copy of the executable; beside it a file that is no shared object
// and a name with no file, which answer false while the game runs on. No copy of
// a shared object is left in the write directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "e2e/e2e_fixture.h"

using kvn_e2e::describe;
using kvn_e2e::Installation;

namespace {

constexpr const char *extension_game =
    "def tick args\n"
    "  if Kernel.tick_count == 0\n"
    "    puts \"ext loaded #{$kor.dlopen('lib/hello')}\"\n"
    "    puts \"ext greet #{Hello.greet('korvane')}\"\n"
    "    puts \"ext half #{Hello.half(5.0)}\"\n"
    "    begin\n"
    "      Hello.half(5)\n"
    "    rescue TypeError\n"
    "      puts 'ext half of an Integer raised TypeError'\n"
    "    end\n"
    "    puts \"ext again #{$kor.dlopen('lib/hello')}\"\n"
    "    puts \"ext garbage #{$kor.dlopen('lib/garbage')}\"\n"
    "    puts \"ext missing #{$kor.dlopen('lib/missing')}\"\n"
    "  end\n"
    "  puts \"ext tick #{Kernel.tick_count}\" if Kernel.tick_count == 2\n"
    "  $kor.request_quit if Kernel.tick_count == 2\n"
    "end\n";

struct ExtensionCase {
    const char *name;
    bool appended;  // the game ships as a ZIP appended to the executable
};

class ExampleExtension : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ExampleExtension, LoadsRunsItsMethodsAndLeavesNoCopy)
{
    Installation install;
    const std::string game = install.write_game("extgame", extension_game,
                                                {{"lib/hello.so", kvn_test::read_os_file(KORVANE_EXAMPLE_EXTENSION)},
                                                 {"lib/garbage.so", "this is not a shared object"}});
    auto options = install.options({});
    std::string write_directory = install.root();
    kvn_test::TempDir shipped_dir;
    if (GetParam().appended) {
        std::string font = kvn_e2e::directory_of(KORVANE_EXECUTABLE) + "/font.ttf";
        ASSERT_TRUE(kvn_e2e::install_file(font, game + "/font.ttf"));
        const std::string archive = install.file("game.zip");
        ASSERT_TRUE(kvn_test::make_zip(game, archive));
        const std::string shipped = shipped_dir.file("shipped");
        ASSERT_TRUE(kvn_test::append_archive(KORVANE_EXECUTABLE, archive, shipped));
        options.program = shipped;
        options.args = {shipped};
        options.cwd = shipped_dir.path();
        write_directory = shipped_dir.path();
    } else {
        options.args.push_back(game);
    }

    auto result = kvn_test::run_process(options, kvn_e2e::run_timeout_ms);

    ASSERT_EQ(result.exit_status, 0) << describe(result);
    // A log line may land between the game's text and its line feed.
    EXPECT_TRUE(kvn_test::contains_in_order(
        result.out, {"ext loaded true", "ext greet Hello, korvane!", "ext half 2.5",
                     "ext half of an Integer raised TypeError", "ext again true", "ext garbage false",
                     "ext missing false", "ext tick 2"}))
        << describe(result);
    EXPECT_NE(result.out.find("[Hello] The hello extension is ready."), std::string::npos) << describe(result);
    EXPECT_NE(result.out.find("dlopenfile dlopenfile was NULL!"), std::string::npos) << describe(result);
    const std::string copied = write_directory + "/korvane-sharedobjs/obj-";
    EXPECT_EQ(result.out.find("load_shared_object " + copied) != std::string::npos, GetParam().appended)
        << describe(result);
    EXPECT_FALSE(kvn_test::os_file_exists(write_directory + "/korvane-sharedobjs")) << describe(result);
}

// The names a command lists, one "<address> T <name>" line each.
std::set<std::string> defined_functions(const std::string &command)
{
    std::set<std::string> names;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        char address[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3 && std::string(type) == "T") {
            names.insert(name);
        }
    }
    pclose(pipe);
    return names;
}

// Extensions may call any function of the interpreter's C API, also one the
// engine never calls itself.
TEST(ExtensionExports, TheExecutableExportsTheWholeInterpreterAndTheSupportFunctions)
{
    const std::set<std::string> library =
        defined_functions(std::string("nm --defined-only ") + KORVANE_MRUBY_LIBRARY + " 2>/dev/null");
    const std::set<std::string> exported =
        defined_functions(std::string("nm -D --defined-only ") + KORVANE_EXECUTABLE);
    ASSERT_GT(library.size(), 400u);
    std::string missing;
    for (const std::string &name : library) {
        if (name.rfind("mrb_", 0) == 0 && !exported.count(name)) missing += name + " ";
    }
    EXPECT_EQ(missing, "");
    for (const char *name : {"dlopenfile", "dlsymfile", "dlclosefile", "kvn_typecheck_bool", "kvn_float_value",
                             "kvn_log_write", "kvn_upload_pixel_array", "ffi_cptr_new", "ffi_cptr_set"}) {
        EXPECT_TRUE(exported.count(name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(From, ExampleExtension,
                         testing::Values(ExtensionCase{"GameDirectory", false}, ExtensionCase{"AppendedZip", true}),
                         [](const testing::TestParamInfo<ExtensionCase> &info) { return std::string(info.param.name); });

} // namespace
