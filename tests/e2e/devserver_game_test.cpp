// The development API of a running game, through the executable with a real
// HTTP client: every route, the JSON content-type rules, the remote console
// surviving code that raises, the code editor refusing paths outside the game,
// source backups, static files read once, routes the game answers itself (at
// once or deferred), the Host check, the rejection of a request nobody answered
// for 1800 ticks, and what a pending request gets at shutdown. The server's port
// is chosen by the system (devserver.port 0) and read from the log.
#include <gtest/gtest.h>

#include <SDL.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/raw_http.h"

using kvn_e2e::describe;
using kvn_e2e::Installation;
using kvn_test::HttpResponse;
using kvn_test::http_exchange;
using kvn_test::http_get_request;
using kvn_test::http_post_request;

namespace {

// Game code shared by every test here. /ping is answered on the tick it arrives. /later is
// deferred and answered once ten ticks have passed, with the gap in its body. /forever is deferred
// and never answered by the game: it prints the global tick on arrival and again on the first tick
// that responded? is true. The rejection test subtracts those two numbers. reset prints the line
// the control panel test counts.
const char *api_game = R"RUBY(
def tick args
  args.state.resets ||= 0
  $later ||= []
  args.inputs.http_requests.each do |r|
    case r.uri
    when "/ping" then r.respond 200, "pong", { "Content-Type" => "text/plain" }
    when "/later" then $later << [r.defer!, args.state.tick_count]
    when "/forever"
      r.defer!
      $forever = r
      puts "e2e forever at #{Kernel.global_tick_count}"
    end
  end
  $later.reject! do |r, at|
    next false if args.state.tick_count < at + 10
    r.respond 200, "later #{args.state.tick_count - at}"
    true
  end
  if $forever && $forever.responded?
    puts "e2e forever answered at #{Kernel.global_tick_count}"
    $forever = nil
  end
  puts "e2e running" if args.state.tick_count == 1
end

def reset args
  puts "e2e game reset"
end
)RUBY";

// port_from reads the port that follows this text in the engine's output.
const std::string listening_text = "Development server listening on http://localhost:";

int port_from(const std::string &out)
{
    // Only the first occurrence counts, so a later repeat of the line cannot change the port read.
    const size_t at = out.find(listening_text);
    // atoi reads the leading digits and stops at the first other character, so anything after the
    // port is ignored. Both a missing line and a line with no digits give 0, which the callers'
    // ASSERT_GT catches.
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + listening_text.size());
}

// One running game with its server, shared by the route tests.
class DevServerGame : public ::testing::Test {
protected:
    // Starts one engine that every DevServerGame test shares, so state one test leaves behind
    // (globals, files, counters) is seen by the tests that follow. With devserver.port 0 the
    // system picks a free port.
    static void SetUpTestSuite()
    {
        installation_ = new Installation();
        game_ = installation_->write_game("game", api_game,
                                          {{"docs/static/docs.css", "body { color: teal; }\n"}});
        engine_ = new kvn_test::Process(installation_->options({game_, "--set", "devserver.port", "0"}));
        // If the server never reports listening, port_ stays 0 and every test fails in SetUp,
        // printing the engine's output.
        if (engine_->wait_for_output(listening_text, 30000)) {
            // The listening line may arrive in pieces, for example "...localhost:81" and then
            // "23\n". Waiting for one more newline than has been seen so far makes sure the digits
            // are complete before they are parsed.
            engine_->wait_for_output("\n", 1000, kvn_test::count_occurrences(engine_->out(), "\n") + 1);
            port_ = port_from(engine_->out());
        }
    }

    // The engine must leave with status 0 on SIGINT. The statics are reset to null after the
    // deletes so none of them is left dangling.
    static void TearDownTestSuite()
    {
        if (engine_) {
            engine_->send_signal(SIGINT);
            kvn_test::ProcessResult result = engine_->wait(kvn_e2e::run_timeout_ms);
            EXPECT_EQ(result.exit_status, 0) << describe(result);
        }
        delete engine_;
        delete installation_;
        engine_ = nullptr;
        installation_ = nullptr;
    }

    // SetUpTestSuite always creates engine_, so it is not null here even when the port was never
    // read.
    void SetUp() override { ASSERT_GT(port_, 0) << engine_->out() << engine_->err(); }

    static HttpResponse get(const std::string &uri) { return http_exchange(port_, http_get_request(uri)); }
    static HttpResponse post(const std::string &uri, const std::string &body,
                             const std::string &type = "application/json")
    {
        return http_exchange(port_, http_post_request(uri, body, type));
    }
    // The code is pasted into the JSON without escaping, so it must contain no quote or backslash;
    // every call here keeps to that.
    static std::string eval(const std::string &code) { return post("/korva/eval/", "{\"code\": \"" + code + "\"}").body; }

    // Shared by all tests of the suite and set once in SetUpTestSuite.
    static Installation *installation_;
    static std::string game_;
    static kvn_test::Process *engine_;
    static int port_;
};

Installation *DevServerGame::installation_ = nullptr;
std::string DevServerGame::game_;
kvn_test::Process *DevServerGame::engine_ = nullptr;
int DevServerGame::port_ = 0;

bool contains(const std::string &text, const std::string &part)
{
    // An empty part is found in any text, so a case whose expected text is "" checks only the
    // status and the Content-Type.
    return text.find(part) != std::string::npos;
}

TEST_F(DevServerGame, PagesAndTextRoutes)
{
    // One raw request with the status it must get, the start of its Content-Type and a text its
    // body must contain.
    struct Case {
        std::string request;
        int status;
        const char *type;   // prefix of the Content-Type
        const char *text;   // in the body
    };
    // The completion route appears twice: posting {} as text/plain is refused with 400, and the
    // same body posted as JSON is answered with completions. A Host naming another machine gets
    // 403.
    const Case cases[] = {
        {http_get_request("/"), 200, "text/html", "href=\"/korva/control_panel/\""},
        {http_get_request("/korva/"), 200, "text/html", "href=\"/korva/eval/\""},
        {http_get_request("/korva/eval"), 200, "text/html", "<textarea"},  // served as /korva/eval/
        {http_get_request("/korva/control_panel/"), 200, "text/html", "/korva/show_console/"},
        {http_get_request("/korva/code/"), 200, "text/html", "/korva/code/edit/?file=app/main.rb"},
        {http_get_request("/korva/code/edit/?file=app/main.rb"), 200, "text/html", "def tick args"},
        {http_get_request("/korva/autocomplete/"), 200, "text/html", "/korva/autocomplete/"},
        {http_get_request("/korva/log/"), 200, "text/plain", "Development server listening"},
        {http_get_request("/korva/lsp/pulse/"), 200, "application/json", "{\"result\": \"ok\"}"},
        {http_get_request("/korva/boot/"), 200, "text/plain", "1"},
        {http_get_request("/docs.html"), 404, "text/plain", "not found: /docs.html"},
        {http_get_request("/nope"), 404, "text/plain", "not found: /nope"},
        {http_get_request("/ping"), 200, "text/plain", "pong"},  // the game's own route
        {http_post_request("/korva/lsp/completion/", "{}", "text/plain"), 400, "text/plain", ""},
        {http_post_request("/korva/lsp/completion/", "{}"), 200, "application/json", "\"label\": \"pixel_array\""},
        {http_post_request("/korva/autocomplete/", "{\"index\": 11, \"text\": \"args.state.\"}"), 200, "text/plain",
         "resets"},
        {"GET / HTTP/1.0\r\nHost: rebound.example:9001\r\n\r\n", 403, "text/plain", "addressed to this machine"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        HttpResponse response = http_exchange(port_, c.request);
        EXPECT_EQ(response.status, c.status) << response.raw;
        // rfind with position 0 returns 0 only when the header starts with the expected type, so
        // "text/html; charset=utf-8" matches "text/html".
        EXPECT_EQ(response.header("Content-Type").rfind(c.type, 0), 0u) << response.header("Content-Type");
        EXPECT_TRUE(contains(response.body, c.text)) << response.body;
    }
    // HEAD reports the length of the page in Content-Length but sends no body.
    HttpResponse head = http_exchange(port_, "HEAD /korva/ HTTP/1.0\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_GT(std::stoi(head.header("Content-Length")), 100);
    EXPECT_EQ(head.body, "");

    // The game has no docs/favicon.ico: the engine's own icon, one 16 x 16
    // image of 32-bit pixels.
    HttpResponse icon = get("/favicon.ico");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.header("Content-Type"), "image/x-icon");
    // 6 bytes of file header, a 16-byte directory entry, a 40-byte bitmap header, 16 x 16 pixels
    // of 4 bytes (1024), and a 1-bit mask of 16 rows padded to 4 bytes each (64): 1150 bytes in
    // all.
    ASSERT_EQ(icon.body.size(), 6u + 16u + 40u + 16u * 16u * 4u + 16u * 4u);
    // In the ICO format: a reserved zero, type 1, a count of one image, then that entry's width
    // and height of 16.
    EXPECT_EQ(icon.body.substr(0, 8), std::string("\0\0\1\0\1\0\x10\x10", 8));
}

TEST_F(DevServerGame, RemoteConsoleEvaluatesJsonOnlyAndSurvivesRaisingCode)
{
    // The console answers with the inspected result, so 3 and [1, :a] come back as Ruby shows
    // them.
    EXPECT_EQ(eval("1 + 2"), "3");
    EXPECT_EQ(eval("[1, :a]"), "[1, :a]");
    // The media type is matched without regard to case, and a charset parameter after it is
    // allowed.
    EXPECT_EQ(post("/korva/eval/", "{\"code\": \"2 * 2\"}", "Application/JSON; charset=utf-8").body, "4");
    // "Content-Type:application/json" without a space after the colon is JSON too.
    HttpResponse tight = http_exchange(
        port_, "POST /korva/eval/ HTTP/1.0\r\nHost: localhost\r\nContent-Type:application/json\r\n"
               "Content-Length: 15\r\n\r\n{\"code\": \"5+5\"}");
    EXPECT_EQ(tight.body, "10");
    // Without the JSON content type the request still gets 200 and an empty body, but the code is
    // not run. The check on $ran below proves it.
    HttpResponse plain = post("/korva/eval/", "{\"code\": \"$ran = true\"}", "text/plain");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, "");
    EXPECT_EQ(eval("$ran.inspect"), "nil") << "code sent without the JSON content type ran";
    // A JSON content type with a body that is not JSON is refused with 400.
    EXPECT_EQ(post("/korva/eval/", "not json").status, 400);

    // The answer to code that raises is the exception's message.
    EXPECT_EQ(eval("raise 'boom from the console'"), "boom from the console");
    EXPECT_FALSE(eval("1 +").empty());  // a syntax error answers its message
    // If the loop had stopped after the raise or the syntax error, the tick count would not grow
    // during the 200 ms delay.
    const std::string before = eval("args = $kor.args; args.state.tick_count");
    SDL_Delay(200);
    EXPECT_GT(std::stoi(eval("$kor.args.state.tick_count")), std::stoi(before)) << "the game stopped ticking";
    // The errors did not pause the game either, and the game's own route still answers.
    EXPECT_EQ(eval("$kor.paused?"), "false");
    EXPECT_EQ(get("/ping").body, "pong");
}

// Writing takes JSON only: a page of another site can post plain text
// without asking the server first, but not JSON.
TEST_F(DevServerGame, LogRoutesReadAndWriteTheGamesLog)
{
    // A body and content type that a write to the log must refuse, with the status expected.
    struct Case {
        const char *body, *type;
        int status;
    };
    // Refused are bodies that are not JSON, a missing type, JSON without a "text" key, and a JSON
    // string in place of an object.
    const Case refused[] = {
        {"forged line from a page", "text/plain", 400},
        {"forged line from a page", "application/x-www-form-urlencoded", 400},
        {"{\"text\": \"forged line from a page\"}", "multipart/form-data; boundary=x", 400},
        {"{\"text\": \"forged line from a page\"}", "", 400},
        {"{\"line\": \"forged line from a page\"}", "application/json", 400},
        {"\"forged line from a page\"", "application/json", 400},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(std::string(c.type) + " " + c.body);
        EXPECT_EQ(post("/korva/log/", c.body, c.type).status, c.status);
    }
    HttpResponse written = post("/korva/log/", "{\"text\": \"note from the test client\"}");
    EXPECT_EQ(written.status, 200);
    EXPECT_EQ(written.body, "ok");
    // The accepted line reaches the engine's output first. The file behind GET /korva/log/ may lag
    // behind it.
    ASSERT_TRUE(engine_->wait_for_output("note from the test client", 10000));
    // The log file is written in the background: it catches up.
    std::string log;
    // Polls up to 100 times, waiting 100 ms between reads but not before the first, about ten
    // seconds in all.
    for (int i = 0; i < 100 && !contains(log, "note from the test client"); i++) {
        if (i) SDL_Delay(100);
        log = get("/korva/log/").body;
    }
    EXPECT_TRUE(contains(log, "note from the test client"));
    // None of the refused bodies reached the log file or the engine's output.
    EXPECT_FALSE(contains(log, "forged line from a page"));
    EXPECT_FALSE(contains(engine_->out(), "forged line from a page"));
}

TEST_F(DevServerGame, ControlPanelActsOnlyOnJsonRequests)
{
    // Counts the resets already printed, so the check does not depend on what earlier tests did to
    // the shared engine.
    const size_t resets = kvn_test::count_occurrences(engine_->out(), "e2e game reset");
    // A form-encoded post still gets the control panel page with 200, but the game is not reset.
    HttpResponse ignored = post("/korva/reset/", "{}", "application/x-www-form-urlencoded");
    EXPECT_EQ(ignored.status, 200);
    EXPECT_TRUE(contains(ignored.body, "Control panel"));
    EXPECT_FALSE(contains(ignored.body, "The game was reset."));
    HttpResponse done = post("/korva/reset/", "{}");
    EXPECT_TRUE(contains(done.body, "The game was reset."));
    EXPECT_TRUE(engine_->wait_for_output("e2e game reset", 5000, resets + 1));
    // Exactly one reset, from the JSON post alone.
    EXPECT_EQ(kvn_test::count_occurrences(engine_->out(), "e2e game reset"), resets + 1);
    // show_console answers with the control panel page.
    HttpResponse console = post("/korva/show_console/", "{}");
    EXPECT_EQ(console.status, 200);
    EXPECT_TRUE(contains(console.body, "Control panel"));
}

TEST_F(DevServerGame, CodeEditorWritesInsideTheGameOnly)
{
    // A path inside the game is written as given, and the reply names the saved file.
    HttpResponse saved = post("/korva/code/update/?file=app/extra.rb", "{\"code\": \"$extra = 42\\n\"}");
    EXPECT_EQ(saved.status, 200);
    EXPECT_TRUE(contains(saved.body, "Saved app/extra.rb"));
    EXPECT_EQ(kvn_test::read_os_file(game_ + "/app/extra.rb"), "$extra = 42\n");

    // Names the server refuses: climbing out of the game, absolute, climbing out after a folder, a
    // doubled slash, a leading "./", backslashes, and empty. Each is refused with 403 for both
    // saving and opening in the editor.
    const char *refused[] = {"../outside.rb", "/tmp/outside.rb", "app/../../outside.rb", "app//x.rb", "./x.rb",
                             "app\\..\\x.rb", ""};
    for (const char *file : refused) {
        SCOPED_TRACE(file);
        EXPECT_EQ(post(std::string("/korva/code/update/?file=") + file, "{\"code\": \"x\"}").status, 403);
        EXPECT_EQ(get(std::string("/korva/code/edit/?file=") + file).status, 403);
    }
    EXPECT_FALSE(kvn_test::os_file_exists(installation_->file("outside.rb")));

    // A link in the game to a folder elsewhere is no way out either.
    const std::string elsewhere = installation_->file("elsewhere");
    // The link's name is an ordinary relative path inside the game.
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (game_ + "/dirlink").c_str()), 0);
    // Here the expected status is 500, not the 403 of the names above. What matters is that
    // nothing lands in the linked folder.
    EXPECT_EQ(post("/korva/code/update/?file=dirlink/x.rb", "{\"code\": \"x\"}").status, 500);
    EXPECT_FALSE(kvn_test::os_file_exists(elsewhere + "/x.rb"));

    // Saving also needs the JSON content type, and a refused save creates no file.
    EXPECT_EQ(post("/korva/code/update/?file=app/plain.rb", "{\"code\": \"x\"}", "text/plain").status, 400);
    EXPECT_FALSE(kvn_test::os_file_exists(game_ + "/app/plain.rb"));

    // A ".." in the request path itself is refused with 403, even where it ends in a .rb name.
    for (const char *uri : {"/korva/../../etc/passwd.rb", "/../outside.rb", "/korva/archived/../../../x.rb"}) {
        EXPECT_EQ(get(uri).status, 403) << uri;
    }
}

// Saving main.rb in the editor reloads it, which backs it up; the backup pages
// then serve the new text.
TEST_F(DevServerGame, EditedSourceIsReloadedAndItsBackupServed)
{
    // Rewrites main.rb with its own text plus a comment, so the game keeps the same routes for the
    // tests after this one.
    const std::string source = kvn_test::read_os_file(game_ + "/app/main.rb");
    std::string json = "{\"code\": \"";
    // Only newlines, quotes and backslashes are escaped, which is enough for the text of api_game.
    for (char c : source + "# edited through the server\n") {
        if (c == '\n') json += "\\n";
        else if (c == '"' || c == '\\') json += std::string("\\") + c;
        else json += c;
    }
    json += "\"}";
    ASSERT_EQ(post("/korva/code/update/?file=app/main.rb", json).status, 200);
    HttpResponse backup;
    // The reload and the backup happen on a later tick, so this polls up to 100 times, 100 ms
    // apart.
    for (int i = 0; i < 100 && backup.status != 200; i++) {
        SDL_Delay(100);
        backup = get("/korva/src_backup_app_main.rb");
    }
    EXPECT_EQ(backup.status, 200);
    EXPECT_TRUE(contains(backup.body, "# edited through the server"));
    // The same backup is served with and without the /korva prefix.
    EXPECT_EQ(get("/src_backup_app_main.rb").body, backup.body);
    EXPECT_TRUE(contains(get("/korva/changes/").body, "app/main.rb"));
    HttpResponse index = get("/src_backup_changes.html");
    EXPECT_EQ(index.header("Content-Type"), "text/html");
    EXPECT_TRUE(contains(index.body, "src_backup_app_main.rb"));
    // /src_backup_index.html serves the same page as /src_backup_changes.html.
    EXPECT_EQ(get("/src_backup_index.html").body, index.body) << "the index the guide lists";
    EXPECT_TRUE(contains(get("/src_backup_index.txt").body, "app/main.rb"));
    // The rewritten main.rb still defines /ping.
    EXPECT_EQ(get("/ping").body, "pong") << "the reloaded game answers";
}

TEST_F(DevServerGame, CachedStaticFileIsReadOnce)
{
    // $api.static_reads counts the file reads behind static routes. Only its change is checked,
    // since earlier tests may already have raised it.
    const int reads_before = std::stoi(eval("$api.static_reads"));
    // Three requests for docs.css read the file once (reads_before + 1); the other two are served
    // from memory.
    for (int i = 0; i < 3; i++) {
        HttpResponse css = get("/docs.css");
        EXPECT_EQ(css.status, 200);
        EXPECT_EQ(css.header("Content-Type"), "text/css");
        EXPECT_EQ(css.body, "body { color: teal; }\n");
    }
    EXPECT_EQ(std::stoi(eval("$api.static_reads")), reads_before + 1);
    get("/korva/boot/");
    get("/korva/boot/");
    // /korva/boot/ is read on every request, so two requests add two: reads_before + 3.
    EXPECT_EQ(std::stoi(eval("$api.static_reads")), reads_before + 3) << "an uncached file is read every time";
}

TEST_F(DevServerGame, GameAnswersADeferredRequestInALaterTick)
{
    // The game answers on the first tick at which tick_count reaches the arrival tick + 10, so the
    // gap in the body is exactly 10.
    HttpResponse later = get("/later");
    EXPECT_EQ(later.status, 200);
    EXPECT_EQ(later.body, "later 10");
}

// A game ticking as fast as it can draw, so 1800 ticks take seconds.
TEST(DevServerRejection, RequestNobodyAnswersIsRejectedAfter1800TicksAndAtShutdown)
{
    Installation installation;
    const std::string game = installation.write_game("game", api_game);
    // Its own engine, unpaced, so the 1800 ticks take seconds rather than the half-minute they
    // would take at a paced rate.
    kvn_test::Process engine(
        installation.options({game, "--set", "devserver.port", "0", "--set", "engine.unpaced", "true"}));
    ASSERT_TRUE(engine.wait_for_output(listening_text, 30000)) << engine.out() << engine.err();
    engine.wait_for_output("\n", 1000, kvn_test::count_occurrences(engine.out(), "\n") + 1);
    const int port = port_from(engine.out());
    ASSERT_GT(port, 0);

    // The client waits up to 120 s, since the answer comes only after 1800 ticks.
    HttpResponse rejected = http_exchange(port, http_get_request("/forever"), 120000);
    EXPECT_EQ(rejected.status, 400) << rejected.raw;
    EXPECT_EQ(rejected.body, "This request was rejected, sorry.\n");
    ASSERT_TRUE(engine.wait_for_output("e2e forever answered at", 5000));
    const std::string &out = engine.out();
    // 15 and 24 are the lengths of "e2e forever at " and "e2e forever answered at ". The shorter
    // text is not part of the longer one, so each find lands on its own line.
    const int arrived = std::atoi(out.c_str() + out.find("e2e forever at ") + 15);
    const int answered = std::atoi(out.c_str() + out.find("e2e forever answered at ") + 24);
    // The game sees responded? on the tick that is exactly 1800 ticks after the request arrived.
    EXPECT_EQ(answered - arrived, 1800);

    // Still pending when the game quits: rejected rather than left hanging.
    kvn_test::RawClient pending(port);
    ASSERT_TRUE(pending.send(http_get_request("/forever")));
    // Waits for the second arrival line, so the request is held by the game, not still in transit,
    // when SIGINT comes.
    ASSERT_TRUE(engine.wait_for_output("e2e forever at", 10000, 2));
    engine.send_signal(SIGINT);
    kvn_test::ProcessResult result = engine.wait(kvn_e2e::run_timeout_ms);
    EXPECT_EQ(result.exit_status, 0) << describe(result);
    // The engine has already exited, so everything the server sent before closing is in
    // received().
    pending.poll_closed();
    HttpResponse at_quit = kvn_test::parse_http_response(pending.received());
    // A request still pending at shutdown gets the same 400 rejection.
    EXPECT_EQ(at_quit.status, 400) << pending.received();
}

// The game opened to the network (devserver.listen_all), reached from another
// machine on a network of the test's own: what a page or a tool there tries
// meets the defences it meets on this machine, and slow clients there neither
// hold more than their share nor keep a connection past the request deadline
// while a local client is answered.
TEST(DevServerNetwork, AnotherMachineMeetsTheSameDefences)
{
    kvn_test::TestNetwork network;
    if (!network.available()) GTEST_SKIP() << "no network of the test's own: " << network.why();
    Installation installation;
    const std::string game = installation.write_game("game", api_game);
    // A one-second request deadline and at most three connections per peer, so the slow clients
    // below reach both limits quickly.
    kvn_test::Process engine(installation.options(
        {game, "--set", "devserver.port", "0", "--set", "devserver.listen_all", "true", "--set",
         "devserver.request_timeout_ms", "1000", "--set", "devserver.max_connections_per_peer", "3"}));
    // When listening on all interfaces the engine logs this shorter text, with no localhost
    // address.
    const std::string opened = "Development server listening on port ";
    ASSERT_TRUE(engine.wait_for_output(opened, 30000)) << engine.out() << engine.err();
    const int port = std::atoi(engine.out().c_str() + engine.out().find(opened) + opened.size());
    ASSERT_GT(port, 0);
    const std::string us = network.host_address();
    // A Host naming this machine's address on the test network, so requests from there count as
    // addressed to this machine.
    const std::string host = "Host: " + us + ":" + std::to_string(port) + "\r\n";
    auto from_there = [&](const std::string &request) {
        HttpResponse response;
        // Runs the exchange from inside the test network, toward this machine's address there.
        network.run_inside([&] { response = http_exchange(port, request, 10000, us.c_str()); });
        return response;
    };
    // A raw HTTP/1.0 POST with a Content-Length taken from the body. Extra headers go in before
    // the blank line that ends the headers.
    auto post_there = [&](const std::string &uri, const std::string &body, const std::string &type,
                          const std::string &extra = "") {
        return "POST " + uri + " HTTP/1.0\r\n" + host + "Content-Type: " + type + "\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
    };
    struct Case {
        std::string request;
        int status;
        const char *body;  // in the answer
    };
    // From the other machine: a proper request is answered, a foreign Host or a foreign Origin
    // gets 403 even with JSON, a plain-text log write gets 400, plain-text eval and form-encoded
    // reset get 200 but do nothing, and a path outside the game is refused.
    const Case cases[] = {
        {"GET /korva/lsp/pulse/ HTTP/1.0\r\n" + host + "\r\n", 200, "{\"result\": \"ok\"}"},
        {"GET / HTTP/1.0\r\nHost: rebound.example\r\n\r\n", 403, "addressed to this machine"},
        {post_there("/korva/log/", "forged line", "text/plain"), 400, "JSON"},
        {post_there("/korva/eval/", "{\"code\": \"$ran = true\"}", "text/plain"), 200, ""},
        {post_there("/korva/eval/", "{\"code\": \"$ran = true\"}", "application/json",
                    "Origin: http://evil.example\r\n"),
         403, "addressed to this machine"},
        {post_there("/korva/reset/", "{}", "application/x-www-form-urlencoded"), 200, "Control panel"},
        {post_there("/korva/code/update/?file=../outside.rb", "{\"code\": \"x\"}", "application/json"), 403,
         "Refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        HttpResponse response = from_there(c.request);
        EXPECT_EQ(response.status, c.status) << response.raw;
        EXPECT_TRUE(contains(response.body, c.body)) << response.body;
    }
    // Asked locally, $ran is still nil, so the plain-text eval from there ran nothing.
    EXPECT_EQ(http_exchange(port, http_post_request("/korva/eval/", "{\"code\": \"$ran.inspect\"}")).body, "nil");
    EXPECT_FALSE(kvn_test::os_file_exists(installation.file("outside.rb")));
    EXPECT_FALSE(contains(engine.out(), "e2e game reset"));
    EXPECT_FALSE(contains(engine.out(), "forged line"));

    // Four slow clients there: the fourth takes the place of the oldest, a
    // local client is answered meanwhile, and the rest are dropped at the
    // request deadline.
    std::vector<std::unique_ptr<kvn_test::RawClient>> slow;
    for (int i = 0; i < 4; i++) {
        network.run_inside([&] { slow.push_back(std::make_unique<kvn_test::RawClient>(port, us.c_str())); });
        // The request is never finished: no blank line ends the headers, so each client stays
        // waiting.
        ASSERT_TRUE(slow.back()->send("GET /ping HTTP/1.0\r\n" + host + "X-Slow: a"));
    }
    // A local client is answered while the four slow connections are open.
    EXPECT_EQ(http_exchange(port, http_get_request("/ping")).body, "pong");
    // With three connections already open, the fourth connection's arrival is logged with the
    // limit.
    EXPECT_TRUE(engine.wait_for_output("has 3 connections open (devserver.max_connections_per_peer is 3)", 10000));
    EXPECT_TRUE(engine.wait_for_output(network.peer_address() + " took longer than 1000 ms to send its request",
                                       10000));
    // Each slow client is given up to 500 x 10 ms, five seconds, to be closed, and must have
    // received nothing.
    for (auto &client : slow) {
        for (int i = 0; i < 500 && !client->poll_closed(); i++) SDL_Delay(10);
        EXPECT_TRUE(client->poll_closed());
        EXPECT_EQ(client->received(), "");
    }
    engine.send_signal(SIGINT);
    kvn_test::ProcessResult result = engine.wait(kvn_e2e::run_timeout_ms);
    EXPECT_EQ(result.exit_status, 0) << describe(result);
}

// A slow-headers attack by slowhttptest with more connections than the server
// keeps open for one address (300 against 64), all from this machine like the
// game's own tools: once the server shows that it made room, a request is
// answered while the attack goes on.
TEST(DevServerSlowClients, SlowHeadersAttackDoesNotLockOthersOut)
{
    // The test needs the slowhttptest tool and is skipped without it.
    if (kvn_test::run_shell("command -v slowhttptest >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "slowhttptest is not installed (scripts/install-deps.sh --test)";
    }
    Installation installation;
    const std::string game = installation.write_game("game", api_game);
    kvn_test::Process engine(installation.options({game, "--set", "devserver.port", "0"}));
    ASSERT_TRUE(engine.wait_for_output(listening_text, 30000)) << engine.out() << engine.err();
    engine.wait_for_output("\n", 1000, kvn_test::count_occurrences(engine.out(), "\n") + 1);
    const int port = port_from(engine.out());
    ASSERT_GT(port, 0);

    // -H selects slow headers and -c 300 opens the 300 connections the comment above names.
    kvn_test::ProcessOptions attack_options;
    attack_options.program = "/usr/bin/env";
    attack_options.args = {"env", "slowhttptest", "-H", "-c", "300", "-r", "300", "-i", "5", "-l", "120", "-u",
                           "http://127.0.0.1:" + std::to_string(port) + "/ping"};
    kvn_test::Process attack(attack_options);
    // No --set raises or lowers the per-peer limit here, so the 64 in this line is the server's
    // own. Everything waits until it reports that it dropped the oldest unfinished request.
    ASSERT_TRUE(engine.wait_for_output("127.0.0.1 has 64 connections open (devserver.max_connections_per_peer is "
                                       "64): dropped its oldest unfinished request",
                                       60000))
        << engine.out() << attack.out();
    // A normal request, with a 60 s timeout, is answered while slowhttptest keeps its connections
    // open.
    HttpResponse during = http_exchange(port, http_get_request("/ping"), 60000);
    EXPECT_EQ(during.body, "pong") << during.raw;
    // SIGKILL stops slowhttptest at once. The engine must still exit with status 0 on SIGINT
    // afterwards.
    attack.send_signal(SIGKILL);
    attack.wait(10000);
    engine.send_signal(SIGINT);
    kvn_test::ProcessResult result = engine.wait(kvn_e2e::run_timeout_ms);
    EXPECT_EQ(result.exit_status, 0) << describe(result);
}

} // namespace
