// The development server's script side against a real server and raw clients:
// what new_http_request receives (peer, method, uri, the headers Hash, the body
// to its exact length, a CPtr), answering through FFI::Misc#http_respond (header
// lists, a second answer, things that are not requests), and a runtime whose
// new_http_request raises.
#include <gtest/gtest.h>

#include <SDL.h>
#include <mruby.h>
#include <mruby/variable.h>

#include <chrono>
#include <string>

#include "bindings/ffi_fixture.h"
#include "bindings/ffi_httpserver.h"
#include "script/script.h"
#include "net/httpserver.h"
#include "support/process.h"
#include "support/raw_http.h"

namespace {

class FfiHttpServerTest : public ffi_test::FfiTest {
protected:
    void SetUp() override
    {
        FfiTest::SetUp();
        script_intern_symbols(mrb_);  // the engine's exception report inspects by symbol
        ASSERT_EQ(eval("$misc = FFI::Misc.new; $misc.httpserver_init(0)"), "true");
        port_ = std::stoi(eval("$misc.httpserver_port"));
        // A runtime stand-in that keeps what the server hands it.
        eval("class Catcher\n"
             "  attr_reader :got\n"
             "  def initialize; @got = []; end\n"
             "  def new_http_request *args\n"
             "    raise 'refused by the test' if args[2] == '/raise'\n"
             "    @got << args\n"
             "  end\n"
             "end\n"
             "$catcher = Catcher.new");
        catcher_ = mrb_gv_get(mrb_, mrb_intern_lit(mrb_, "$catcher"));
    }

    void TearDown() override
    {
        httpserver_quit();
        FfiTest::TearDown();
    }

    // Delivers until the catcher holds count requests (or five seconds passed).
    void deliver_until(int count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            ffi_httpserver_deliver(mrb_, catcher_);
            if (std::stoi(eval("$catcher.got.length")) >= count) return;
            SDL_Delay(1);
        }
    }

    kvn_test::HttpResponse response_of(kvn_test::RawClient &client)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!client.poll_closed() && std::chrono::steady_clock::now() < deadline) {
            ffi_httpserver_deliver(mrb_, catcher_);
            SDL_Delay(1);
        }
        return kvn_test::parse_http_response(client.received());
    }

    int port_ = 0;
    mrb_value catcher_;
};

TEST_F(FfiHttpServerTest, RequestReachesTheRuntimeWithHeadersHashAndExactBody)
{
    kvn_test::RawClient client(port_);
    ASSERT_TRUE(client.send(std::string("POST /save?slot=1 HTTP/1.0\r\nHost: localhost\r\n"
                                        "Content-Type:application/json\r\nX-Pad: \t v \r\nNoColon\r\n"
                                        "Content-Length: 5\r\n\r\n") +
                            std::string("a\0b\nc", 5)));
    deliver_until(1);
    ASSERT_EQ(eval("$catcher.got.length"), "1");
    EXPECT_EQ(eval("$catcher.got[0][0, 3]"), "[\"127.0.0.1\", \"POST\", \"/save?slot=1\"]");
    EXPECT_EQ(eval("$catcher.got[0][3]"),
              "{\"Host\"=>\"localhost\", \"Content-Type\"=>\"application/json\", \"X-Pad\"=>\"v\", "
              "\"NoColon\"=>\"\", \"Content-Length\"=>\"5\"}");
    EXPECT_EQ(eval("$catcher.got[0][4]"), "\"a\\x00b\\nc\"");
    EXPECT_EQ(eval("$catcher.got[0][5].class"), "FFI::CPtr");

    // The header list ends at the first value that is not a String.
    EXPECT_EQ(eval("$misc.http_respond($catcher.got[0][5], 201, 'made', ['X-A: 1', 7, 'X-B: 2'])"), "nil");
    // Answering again, or answering things that are not requests, does nothing.
    EXPECT_EQ(eval("$misc.http_respond($catcher.got[0][5], 500, 'again', nil)"), "nil");
    EXPECT_EQ(eval("$misc.http_respond(nil, 500, nil, nil)"), "nil");
    EXPECT_EQ(eval("$misc.http_respond(FFI::CPtr.new, 500, nil, nil)"), "nil");
    EXPECT_EQ(eval("$misc.http_respond('text', 500, nil, nil)"), "nil");
    kvn_test::HttpResponse response = response_of(client);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "made");
    EXPECT_EQ(response.header("X-A"), "1");
    EXPECT_FALSE(response.has_header("X-B"));
    EXPECT_EQ(kvn_test::count_occurrences(client.received(), "HTTP/1.0"), 1u);
}

TEST_F(FfiHttpServerTest, RaisingRuntimeIsLoggedAndLaterRequestsStillArrive)
{
    kvn_test::RawClient raising(port_);
    ASSERT_TRUE(raising.send(kvn_test::http_get_request("/raise")));
    SDL_Delay(20);
    kvn_test::RawClient fine(port_);
    ASSERT_TRUE(fine.send(kvn_test::http_get_request("/fine")));
    deliver_until(1);
    ASSERT_EQ(eval("$catcher.got.map { |r| r[2] }"), "[\"/fine\"]");
    bool logged = false;
    for (const ffi_test::LogLine &line : ffi_test::drain_log()) {
        logged = logged || line.message.find("refused by the test") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(eval("$misc.http_respond($catcher.got[0][5], 200, 'ok', nil)"), "nil");
    EXPECT_EQ(response_of(fine).body, "ok");
}

TEST_F(FfiHttpServerTest, InitRefusesPortsOutOfRangeAndASecondStart)
{
    EXPECT_EQ(eval("$misc.httpserver_init(0)"), "false") << "already listening";
    httpserver_quit();
    EXPECT_EQ(eval("$misc.httpserver_port"), "nil");
    EXPECT_EQ(eval("$misc.httpserver_init(70000)"), "false");
    EXPECT_EQ(eval("$misc.httpserver_init(-5, true)"), "false");
    EXPECT_TRUE(run("$misc.httpserver_init('9001')").raised);
}

} // namespace
