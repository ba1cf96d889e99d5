// Controller mappings a game adds at every start land once each in
// user_controller_mappings.txt of the write directory (beside the executable in
// a development build, the player's data directory in a production build),
// where the next start reads them; mappings for another platform are refused.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_fixture.h"

using kvn_e2e::Installation;

namespace {

const char *linux_pad = "03000000091200000100000000000000,E2E Pad,a:b0,b:b1,x:b2,y:b3,platform:Linux,";
const char *phone_pad = "03000000091200000100000000000000,E2E Pad,a:b1,b:b0,x:b3,y:b2,platform:iOS,";

std::string adding_game()
{
    return std::string("def tick args\n"
                       "  if args.state.tick_count == 1\n"
                       "    $kor.ffi_misc.add_controller_config '") +
           linux_pad + "'\n    $kor.ffi_misc.add_controller_config '" + phone_pad +
           "'\n"
           "    $kor.request_quit\n"
           "  end\n"
           "end\n";
}

TEST(ControllerMappings, AddedMappingsAreKeptOnceInTheWriteDirectory)
{
    for (bool production : {false, true}) {
        SCOPED_TRACE(production ? "production" : "development");
        Installation install;
        std::vector<std::pair<std::string, std::string>> files;
        if (production) {
            files.emplace_back("metadata/korvane_production_build", "");
        }
        std::string game = install.write_game("game", adding_game(), files);
        const std::string write_dir = production ? install.xdg() + "/E2E Developer/E2E Game" : install.root();
        for (int start = 1; start <= 2; start++) {
            auto result = kvn_test::run_process(install.options({game}), kvn_e2e::run_timeout_ms);
            ASSERT_EQ(result.exit_status, 0) << kvn_e2e::describe(result);
            std::string log = kvn_test::read_os_file(write_dir + "/logs/e2egame.log");
            EXPECT_EQ(kvn_test::count_occurrences(log, "Controller mapping was not accepted: it is not for this "
                                                       "platform"),
                      1u)
                << log;
        }
        EXPECT_EQ(kvn_test::read_os_file(write_dir + "/user_controller_mappings.txt"), std::string(linux_pad) + "\n");
        if (production) {
            EXPECT_FALSE(kvn_test::os_file_exists(install.file("user_controller_mappings.txt")));
        }
        EXPECT_FALSE(kvn_test::os_file_exists(game + "/user_controller_mappings.txt"));
    }
}

} // namespace
