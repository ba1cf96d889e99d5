// One game using the runtime's services the way a game maker would: it reads
// its server's address from a JSON file, fetches, posts a score, follows a
// redirect and cancels a download over HTTP against a local server, and writes,
// lists, reads and deletes a save file under its own directory, all while
// ticking; the test checks what the game printed and what is on disk.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/e2e_fixture.h"

using kvn_e2e::describe;
using kvn_e2e::Installation;

namespace {

// The game starts all four requests on tick 0 and marks the large download cancelled at once. Each
// later tick counts as waiting while any request is incomplete. Once every request is complete,
// s.reported makes the report print exactly once, and then the game quits.
const char *services_game = R"RUBY(
def tick args
  s = args.state
  if s.tick_count == 0
    base = $kor.parse_json_file("data/server.json")["base"]
    s.get = $kor.http_get("#{base}/hello")
    s.post = $kor.http_post("#{base}/form", { score: 42, name: "Ann Lee" })
    s.redirect = $kor.http_get("#{base}/redirect/2")
    s.cancelled = $kor.http_get("#{base}/big/1048576")
    s.cancelled[:cancel] = true
    puts "e2e refused #{$kor.http_get("ftp://127.0.0.1/x").inspect}"
    puts "e2e written #{$kor.write_file("saves/slot1.txt", "level=3")}"
    puts "e2e escaped #{$kor.write_file("../outside.txt", "x")}"
    puts "e2e listed #{$kor.list_files("saves").inspect}"
    puts "e2e read #{$kor.read_file("saves/slot1.txt")}"
    s.ticks_waiting = 0
  end
  requests = [s.get, s.post, s.redirect, s.cancelled]
  s.ticks_waiting += 1 unless requests.all? { |r| r[:complete] }
  return unless requests.all? { |r| r[:complete] } && !s.reported
  s.reported = true
  puts "e2e get #{s.get[:http_response_code]} #{s.get[:response_data]} #{s.get[:response_headers]["X-Test"]}"
  form = $kor.parse_json(s.post[:response_data])
  puts "e2e post #{s.post[:http_response_code]} #{form["fields"].inspect}"
  puts "e2e redirect #{s.redirect[:http_response_code]} #{s.redirect[:response_data]}"
  puts "e2e cancelled #{s.cancelled[:http_response_code]} #{s.cancelled[:response_data].length}"
  puts "e2e waited ticks #{s.ticks_waiting > 0}"
  puts "e2e deleted #{$kor.delete_file("saves/slot1.txt").inspect} #{$kor.stat_file("saves/slot1.txt").inspect}"
  $kor.request_quit
end
)RUBY";

TEST(ServicesGame, HttpAndSaveFilesFromAGame)
{
    kvn_test::ProcessOptions server_options;
    server_options.program = "/usr/bin/env";
    // The server script is started through env, so python3 is found on the search path.
    server_options.args = {"env", "python3", std::string(KORVANE_SOURCE_DIR) + "/tests/net/http_test_server.py"};
    kvn_test::Process server(server_options);
    // The server's first line carries its port; the test waits up to 20000 ms for a newline before
    // going on.
    ASSERT_TRUE(server.wait_for_output("\n", 20000)) << server.err();
    // stoi reads the digits after "PORT " and stops at the newline, so "PORT 43117\n" gives 43117.
    const int port = std::stoi(server.out().substr(server.out().find("PORT ") + 5));

    Installation installation;
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // data/server.json carries the base address, so the game learns the port only at run time
    // through parse_json_file.
    const std::string game = installation.write_game(
        "game", services_game, {{"data/server.json", "{\"base\": \"" + base + "\"}"}});
    kvn_test::ProcessResult result =
        kvn_test::run_process(installation.options({game}), kvn_e2e::run_timeout_ms);
    ASSERT_EQ(result.exit_status, 0) << describe(result);
    const std::string &out = result.out;
    EXPECT_NE(out.find("e2e refused nil"), std::string::npos) << describe(result);
    EXPECT_NE(out.find("e2e written true"), std::string::npos) << describe(result);
    // The game's write to "../outside.txt" is refused, and the last check confirms nothing landed
    // in the installation root beside the game.
    EXPECT_NE(out.find("e2e escaped false"), std::string::npos) << describe(result);
    EXPECT_NE(out.find("e2e listed [\"slot1.txt\"]"), std::string::npos) << describe(result);
    EXPECT_NE(out.find("e2e read level=3"), std::string::npos) << describe(result);
    EXPECT_NE(out.find("e2e get 200 hello world yes"), std::string::npos) << describe(result);
    // The form fields come back as strings in the order they were sent, so the integer 42 reads
    // back as "42".
    EXPECT_NE(out.find("e2e post 200 [[\"score\", \"42\"], [\"name\", \"Ann Lee\"]]"), std::string::npos)
        << describe(result);
    EXPECT_NE(out.find("e2e redirect 200 hello world"), std::string::npos) << describe(result);
    // A cancelled request still completes, with response code -1 and an empty body.
    EXPECT_NE(out.find("e2e cancelled -1 0"), std::string::npos) << describe(result);
    EXPECT_NE(out.find("e2e waited ticks true"), std::string::npos) << describe(result);
    // After deletion, delete_file and stat_file both return nil.
    EXPECT_NE(out.find("e2e deleted nil nil"), std::string::npos) << describe(result);
    EXPECT_FALSE(kvn_test::os_file_exists(game + "/saves/slot1.txt"));
    // Deleting the only file in saves/ leaves the directory itself in place.
    EXPECT_TRUE(kvn_test::os_file_exists(game + "/saves")) << "the directory stays";
    EXPECT_FALSE(kvn_test::os_file_exists(installation.root() + "/outside.txt"));
}

} // namespace
