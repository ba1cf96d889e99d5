// The development server in this test process, driven tick by tick, against raw
// socket clients on the loopback interface: request framing over several ticks,
// the Content-Length rules and size limits, the response head, HEAD, the Host and
// Origin checks, slow, stalled and non-reading clients, the deadline of a whole
// request, the connection shares of peers and of the server, connection floods,
// running out of descriptors, the listening addresses and ports (and another
// machine on a network of the test's own), and shutdown.
#include "net/httpserver.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/cvar.h"
#include "log/log.h"
#include "support/log_lines.h"
#include "support/raw_http.h"

using kvn_test::HttpResponse;
using kvn_test::RawClient;

namespace {

// One pass of the server; the completed requests, oldest first.
std::vector<httpserver_request *> tick()
{
    std::vector<httpserver_request *> requests;
    // httpserver_tick hands back a chain linked through next, and each node goes to the front of
    // the vector, so the chain's order is reversed: a chain A, B, C ends up as C, B, A. The
    // pointers are only collected here; answering them is left to the caller.
    for (httpserver_request *r = httpserver_tick(); r; r = r->next) requests.insert(requests.begin(), r);
    return requests;
}

// Ticks (1 ms apart) until done() or the time is up; the requests seen meanwhile.
std::vector<httpserver_request *> tick_until(const std::function<bool()> &done, int timeout_ms = 5000)
{
    std::vector<httpserver_request *> seen;
    // The deadline only stops the loop. Nothing fails when it passes, so each caller checks its
    // own condition afterwards.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // done() is checked before any tick, so a condition that already holds returns an empty vector
    // without touching the server.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        for (httpserver_request *r : tick()) seen.push_back(r);
        // Sleeping 1 ms between passes keeps the loop from spinning and gives the loopback time to
        // carry bytes either way.
        SDL_Delay(1);
    }
    return seen;
}

// Ticks until the client saw the server close; the response it got.
HttpResponse response_of(RawClient &client, int timeout_ms = 5000)
{
    // Any request the server completes during these ticks is dropped from the result here and
    // never answered. If the time runs out, whatever bytes did arrive are parsed anyway.
    tick_until([&] { return client.poll_closed(); }, timeout_ms);
    return kvn_test::parse_http_response(client.received());
}

// Answers through httpserver_respond with the headers held as std::string. It returns that call's
// result: 1 when the answer was taken, and 0 for a request already answered or a null one, as the
// tests below expect.
int respond(httpserver_request *request, int code, const std::vector<std::string> &headers, const std::string &body)
{
    // The views point into the caller's strings, which outlive this call; the vector of views is
    // gone once respond returns.
    std::vector<std::string_view> views(headers.begin(), headers.end());
    return httpserver_respond(request, code, views, body.data(), body.size());
}

// Looks up a header by exact, case-sensitive name, and the first match wins. "(none)" marks a
// missing header so that a header present with an empty value, which comes back as "", can be told
// apart.
std::string header_of(const httpserver_request *r, const std::string &name)
{
    for (int i = 0; i < r->header_count; i++) {
        std::string_view n, v;
        // httpserver_split_header fills n and v as views into the request's own header text.
        httpserver_split_header(r->headers[i], &n, &v);
        if (n == name) return std::string(v);
    }
    return "(none)";
}

// The server's cvars for one test; their defaults come back at the end.
struct ServerCvars {
    // The server's cvars are registered only after cvar_init, so cvar_set on them works inside the
    // test.
    ServerCvars()
    {
        cvar_init();
        httpserver_register_cvars();
    }
    // Tears down in reverse order: first the values, then the cvar system.
    ~ServerCvars()
    {
        // Only these three names are restored; a test that set any other cvar would carry it into
        // the tests after it.
        for (const char *name :
             {"devserver.request_timeout_ms", "devserver.max_connections", "devserver.max_connections_per_peer"}) {
            // Each cvar is set back to its default text. The server outlives the object within a
            // test, so later tests in the process must not see a changed timeout or limit.
            cvar_set(name, cvar_default_text(name));
        }
        cvar_quit();
    }
};

// Ticks until the log shows text; every line seen meanwhile goes to *seen.
bool tick_until_logged(const std::string &text, std::vector<std::string> *seen, int timeout_ms = 10000)
{
    // found sticks once set, but every drained line is still appended to *seen, so the caller gets
    // the whole log of the wait.
    bool found = false;
    tick_until([&] {
        // take_log_messages empties the captured log, so each line is looked at exactly once
        // across the ticks.
        for (std::string &line : kvn_test::take_log_messages()) {
            found = found || line.find(text) != std::string::npos;
            seen->push_back(std::move(line));
        }
        return found;
    }, timeout_ms);
    // The caller gets the found flag, not the requests; any request handed out during the wait is
    // discarded unanswered.
    return found;
}

// Each test of this fixture runs against a fresh loopback-only server on a port it did not choose,
// and leaves with no connection open.
class HttpServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The static flag lives for the whole process, so the log is started once across suites.
        // If log_init returns 0, the next suite tries again.
        static bool log_started = false;
        if (!log_started) log_started = log_init() != 0;
    }

    void SetUp() override
    {
        // Port 0 lets the server take any free port, which is read back just below. The second
        // argument 0 keeps it on loopback; the listen tests pass 1 to open it to every interface.
        ASSERT_EQ(httpserver_init(0, 0), 1);
        port_ = httpserver_port();
        ASSERT_GT(port_, 0);
        // Drops the startup lines, so any_line_contains in a test only sees what that test caused.
        kvn_test::take_log_messages();
    }

    void TearDown() override
    {
        // Quitting first closes every client of the test; only then is the stall time, which some
        // tests lowered to 300 ms, set back to 0.
        httpserver_quit();
        httpserver_set_stall_ms(0);
        // A connection left open here would mean quit kept something alive.
        EXPECT_EQ(httpserver_connection_count(), 0);
        kvn_test::take_log_messages();
    }

    // A request sent whole; the one request the server handed out for it.
    httpserver_request *complete_request(RawClient &client, const std::string &bytes)
    {
        // The whole request goes out in one send, and ticking continues until the first request
        // comes out.
        EXPECT_TRUE(client.send(bytes));
        std::vector<httpserver_request *> got;
        tick_until([&] {
            for (httpserver_request *r : tick()) got.push_back(r);
            return !got.empty();
        });
        // More than one request for a single client fails the test, but the first one is still
        // returned.
        EXPECT_EQ(got.size(), 1u);
        // On time-out this returns nullptr, which every caller checks with ASSERT_NE before using
        // it.
        return got.empty() ? nullptr : got[0];
    }

    int port_ = 0;
};

TEST_F(HttpServerTest, GetCompletesInTheTickItsBlankLineArrivesWithHeadersAndEmptyBody)
{
    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    // The head ends with a header line but no blank line, so the request cannot be complete yet.
    ASSERT_TRUE(client.send("GET /a?b=1 HTTP/1.0\r\nHost: localhost\r\nContent-Type:application/json\r\n"
                            "X-Spaced: \t  padded value \t\r\nNoColon\r\n"));
    // Five ticks, 2 ms apart, show that the server keeps a partial head buffered rather than
    // handing out a request early.
    for (int i = 0; i < 5; i++) {
        EXPECT_TRUE(tick().empty()) << "the head is not complete yet";
        SDL_Delay(2);
    }
    ASSERT_TRUE(client.send("\r\n"));
    // The 5 ms gives the loopback time to deliver the blank line, because the test expects
    // completion in this single tick.
    SDL_Delay(5);
    std::vector<httpserver_request *> got = tick();
    ASSERT_EQ(got.size(), 1u);
    httpserver_request *r = got[0];
    EXPECT_STREQ(r->method, "GET");
    EXPECT_STREQ(r->uri, "/a?b=1");
    EXPECT_STREQ(r->peer, "127.0.0.1");
    // The four header lines are Host, Content-Type, X-Spaced and NoColon. A line without a colon
    // still counts as a header.
    EXPECT_EQ(r->header_count, 4);
    EXPECT_EQ(header_of(r, "Host"), "localhost");
    EXPECT_EQ(header_of(r, "Content-Type"), "application/json");  // no space after the colon
    EXPECT_EQ(header_of(r, "X-Spaced"), "padded value");
    // A header line with no colon is read as a name with an empty value, not as missing.
    EXPECT_EQ(header_of(r, "NoColon"), "");
    EXPECT_EQ(r->body_length, 0u);
    EXPECT_EQ(respond(r, 200, {}, "hi"), 1);
    HttpResponse response = response_of(client);
    // The status line is HTTP/1.0 with the code and the reason text the server picks for it.
    EXPECT_EQ(response.status_line, "HTTP/1.0 200 happy face");
    EXPECT_EQ(response.body, "hi");
}

TEST_F(HttpServerTest, BodyArrivesOverSeveralTicksAndEndsAtContentLength)
{
    struct Case {
        const char *name;
        std::vector<std::string> pieces;  // one tick after each
        std::string body;
    };
    // The cases cover a body spread over three ticks; bare line feeds with a lower-case name and
    // tab and space padding, where bytes past the length are ignored ("cEXTRA" gives "abc"); a CR
    // and its LF arriving in separate sends; and a body holding NUL and CRLF bytes, so the end of
    // the body must come from the length and not from the text.
    const Case cases[] = {
        {"three ticks", {"POST /p HTTP/1.0\r\nContent-Length: 10\r\n\r\n012", "345", "6789"}, "0123456789"},
        {"bare line feeds, bytes past the length",
         {"POST /p HTTP/1.0\nContent-length:\t3 \n\n", "ab", "cEXTRA"},
         "abc"},
        {"head split inside its line breaks", {"PUT /p HTTP/1.0\r", "\nContent-Length: 2\r\n\r", "\nxy"}, "xy"},
        {"binary body", {std::string("POST /b HTTP/1.0\r\nContent-Length: 4\r\n\r\n") + std::string("\0\r\n\0", 4)},
         std::string("\0\r\n\0", 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port_);
        ASSERT_TRUE(client.connected());
        std::vector<httpserver_request *> got;
        for (size_t i = 0; i < c.pieces.size(); i++) {
            ASSERT_TRUE(client.send(c.pieces[i]));
            // One tick after each piece, with 5 ms for delivery first. The request must not come
            // out before the last piece has arrived.
            SDL_Delay(5);
            got = tick();
            if (i + 1 < c.pieces.size()) {
                ASSERT_TRUE(got.empty()) << "completed after piece " << i;
            }
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(std::string(got[0]->body, got[0]->body_length), c.body);
        // The body buffer holds a NUL one byte past body_length, even for binary bodies.
        EXPECT_EQ(got[0]->body[got[0]->body_length], 0);
        EXPECT_EQ(respond(got[0], 204, {}, ""), 1);
        EXPECT_EQ(response_of(client).status, 204);
    }
}

TEST_F(HttpServerTest, BadContentLengthIsRefusedAndHugeOnesDroppedWithoutWrapping)
{
    struct Case {
        const char *headers;
        // With nothing received, parse_http_response gives a status of 0.
        int status;            // 0: dropped without an answer
        const char *log_text;
    };
    // Malformed lengths get a 400: a duplicate, letters, trailing junk, a negative value and a
    // blank value. Values too large are dropped without an answer. For the wrap cases the head is
    // 75 bytes, so a length of 2^64−26 plus 75 would wrap to 49, and 2^64−1 plus 75 to 74. The
    // 26-digit value does not fit in 64 bits at all.
    const Case cases[] = {
        {"Content-Length: 5\r\nContent-Length: 5\r\n", 400, "more than one Content-Length"},
        {"Content-Length: abc\r\n", 400, "bogus Content-Length"},
        {"Content-Length: 12x\r\n", 400, "bogus Content-Length"},
        {"Content-Length: -1\r\n", 400, "bogus Content-Length"},
        {"Content-Length:  \r\n", 400, "bogus Content-Length"},
        {"Content-Length: 600000\r\n", 0, "wants to send too much data"},
        {"Content-Length: 524280\r\n", 0, "wants to send too much data"},  // with the head, over the limit
        // Added to the head length these wrap around 2^64 to a few bytes.
        {"Content-Length: 18446744073709551615\r\n", 0, "wants to send too much data"},
        {"Content-Length: 18446744073709551590\r\n", 0, "wants to send too much data"},
        {"Content-Length: 99999999999999999999999999\r\n", 0, "wants to send too much data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headers);
        RawClient client(port_);
        ASSERT_TRUE(client.send(std::string("POST /x HTTP/1.0\r\nHost: localhost\r\n") + c.headers + "\r\n"));
        // Ticks until the server closes. No request may be handed out, even if the length wrapped
        // to something small.
        std::vector<httpserver_request *> got = tick_until([&] { return client.poll_closed(); });
        EXPECT_TRUE(got.empty()) << "handed out as " << got[0]->body_length << " body bytes";
        HttpResponse response = kvn_test::parse_http_response(client.received());
        EXPECT_EQ(response.status, c.status) << client.received();
        // Each case's own log line must appear; SetUp and the drain in the previous case leave no
        // older lines behind.
        EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), c.log_text));
    }
}

TEST_F(HttpServerTest, GarbageRequestLinesAreDroppedWithoutReachingTheScript)
{
    // These cases send garbage bytes; a line with no spaces; a method left empty by a leading
    // space; an empty URI; and an empty first line. Each one must close the connection with
    // nothing sent back.
    const std::string cases[] = {
        std::string("\x00\x01\xff\xfe\n\n", 6),
        "NOSPACE\r\nHost: localhost\r\n\r\n",
        " /leading-space HTTP/1.0\r\n\r\n",
        "GET \r\n\r\n",
        "\r\n\r\n",
    };
    for (const std::string &bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        RawClient client(port_);
        ASSERT_TRUE(client.send(bytes));
        EXPECT_TRUE(tick_until([&] { return client.poll_closed(); }).empty());
        EXPECT_TRUE(client.poll_closed());
        // Unlike a bad Content-Length, which gets a 400, a bogus request line gets no bytes at
        // all.
        EXPECT_EQ(client.received(), "");
        // The log wording must match exactly.
        EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "sent a bogus request line, dropping."));
    }
}

TEST_F(HttpServerTest, RequestOverTheLimitIsDropped)
{
    RawClient client(port_);
    // 600 KiB of head with no blank line: never a complete request.
    std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    std::string bytes = "GET / HTTP/1.0\r\n";
    while (bytes.size() < 600 * 1024) bytes += line;
    std::vector<httpserver_request *> got;
    bool sent_all = true;
    // 64 KiB slices go out with a tick after each, so the server reads while the head is still
    // arriving. Sending stops once the server has closed.
    for (size_t at = 0; at < bytes.size() && !client.poll_closed(); at += 65536) {
        sent_all = client.send(std::string_view(bytes).substr(at, 65536)) && sent_all;
        for (httpserver_request *r : tick()) got.push_back(r);
    }
    // Any request handed out during either loop is gathered so that the check below sees it.
    for (httpserver_request *r : tick_until([&] { return client.poll_closed(); })) got.push_back(r);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(client.poll_closed());
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "is sending too much data, dropping."));
}

TEST_F(HttpServerTest, ResponseHeadHasStatusServerTypeLengthAndTheCallersHeaders)
{
    struct Case {
        int code;
        std::vector<std::string> headers;
        const char *status_line;
        const char *content_type;
    };
    // The cases check four things. The default content type applies unless the caller sends its
    // own, in any case of the name. A 3xx code is reported like a 2xx one. The caller's Connection
    // and Content-Length are overridden, and a value with an embedded CRLF must not produce a
    // second header. A code outside the status range becomes 500.
    const Case cases[] = {
        {200, {}, "HTTP/1.0 200 happy face", "text/html; charset=utf-8"},
        {404, {"content-type: text/plain"}, "HTTP/1.0 404 sad face", "text/plain"},
        {302, {"Location: /there"}, "HTTP/1.0 302 happy face", "text/html; charset=utf-8"},
        {503,
         {"Connection: keep-alive", "Content-Length: 999", "X-Kept: yes", "X-Bad: a\r\nInjected: 1", "NoColonLine"},
         "HTTP/1.0 503 sad face",
         "text/html; charset=utf-8"},
        {7, {}, "HTTP/1.0 500 sad face", "text/html; charset=utf-8"},  // not a status code
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status_line);
        RawClient client(port_);
        // complete_request gives the request, or nullptr when none came.
        httpserver_request *r = complete_request(client, kvn_test::http_get_request("/"));
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(respond(r, c.code, c.headers, "body!"), 1);
        HttpResponse response = response_of(client);
        EXPECT_EQ(response.status_line, c.status_line);
        // rfind with position 0 is a starts-with test on the Server header.
        EXPECT_EQ(response.header("Server").rfind("korvane-httpd/", 0), 0u);
        EXPECT_EQ(response.header("Content-Type"), c.content_type);
        // Content-Length is always the real body size: "body!" is 5 bytes, even where the caller
        // passed 999.
        EXPECT_EQ(response.header("Content-Length"), "5");
        EXPECT_EQ(response.header("Connection"), "close");
        EXPECT_EQ(response.header("Cross-Origin-Opener-Policy"), "same-origin");
        EXPECT_EQ(response.body, "body!");
        size_t types = 0, lengths = 0, connections = 0;
        for (const std::string &line : response.header_lines) {
            // Both spellings of the name are counted, so a default header sent alongside the
            // caller's own would show up as 2.
            types += line.rfind("Content-Type:", 0) == 0 || line.rfind("content-type:", 0) == 0;
            lengths += line.rfind("Content-Length:", 0) == 0;
            connections += line.rfind("Connection:", 0) == 0;
        }
        EXPECT_EQ(types, 1u);
        EXPECT_EQ(lengths, 1u);
        EXPECT_EQ(connections, 1u);
        // The "Injected" name only exists inside the CRLF-bearing value of one caller header.
        // Seeing it as a header of its own would mean that value broke the head.
        EXPECT_FALSE(response.has_header("Injected"));
        EXPECT_FALSE(response.has_header("Access-Control-Allow-Origin"));
        // Only the 503 case passes X-Kept, a header the server has no reason to change.
        if (c.code == 503) {
            EXPECT_EQ(response.header("X-Kept"), "yes");
        }
    }
}

TEST_F(HttpServerTest, HeadRequestGetsTheWholeHeadAndNoBody)
{
    RawClient client(port_);
    // The method is written in lower case, yet it still gets HEAD handling.
    httpserver_request *r = complete_request(client, "head /page HTTP/1.0\r\nHost: localhost\r\n\r\n");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(respond(r, 200, {"X-A: 1"}, "twelve bytes"), 1);
    HttpResponse response = response_of(client);
    EXPECT_EQ(response.status, 200);
    // The length still counts the 12 bytes of "twelve bytes", though none of them is sent.
    EXPECT_EQ(response.header("Content-Length"), "12");
    EXPECT_EQ(response.header("X-A"), "1");
    EXPECT_EQ(response.body, "");
}

TEST_F(HttpServerTest, AnswerMayEchoTheRequestsOwnBytes)
{
    RawClient client(port_);
    const std::string body(3000, 'e');  // longer than the head, so the two overlap in the buffer
    httpserver_request *r = complete_request(client, kvn_test::http_post_request("/echo", body, "text/plain"));
    ASSERT_NE(r, nullptr);
    // The body pointer is the request's own buffer, so httpserver_respond reads its source from
    // memory owned by the request it is answering. The bytes must come back intact.
    ASSERT_EQ(httpserver_respond(r, 200, {}, r->body, r->body_length), 1);
    EXPECT_EQ(response_of(client).body, body);
}

TEST_F(HttpServerTest, OnlyRequestsNamingThisMachineReachTheScript)
{
    struct Case {
        const char *headers;
        bool allowed;
    };
    // Hosts that get through are localhost in any case and with a port, any 127.x.x.x, [::1], and
    // no Host at all. An Origin naming loopback also gets through. Refused are other names,
    // loopback text as a prefix of another name, other IPv6 addresses, an empty host, an unclosed
    // bracket, a foreign Origin and the literal Origin "null".
    const Case cases[] = {
        {"Host: localhost\r\n", true},
        {"Host: LocalHost:9001\r\n", true},
        {"Host: 127.0.0.1:8080\r\n", true},
        {"Host: 127.4.5.6\r\n", true},
        {"Host: [::1]:9001\r\n", true},
        {"", true},  // no Host at all: not a browser
        {"Host: localhost\r\nOrigin: http://localhost:9001\r\n", true},
        {"Host: 127.0.0.1\r\nOrigin: http://[::1]:80\r\n", true},
        {"Host: evil.example\r\n", false},  // a rebound name pointing at 127.0.0.1
        {"Host: localhost.evil.example\r\n", false},
        {"Host: 127.0.0.1.evil.example:80\r\n", false},
        {"Host: [::2]:80\r\n", false},
        {"Host: \r\n", false},
        {"Host: [::1\r\n", false},
        {"Host: localhost\r\nOrigin: https://evil.example\r\n", false},  // another site's page posting
        {"Host: localhost\r\nOrigin: null\r\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headers);
        RawClient client(port_);
        ASSERT_TRUE(client.send(std::string("GET / HTTP/1.0\r\n") + c.headers + "\r\n"));
        std::vector<httpserver_request *> got;
        // A refused request never comes out of tick, so the wait also ends when the server closes.
        tick_until([&] {
            for (httpserver_request *r : tick()) got.push_back(r);
            return !got.empty() || client.poll_closed();
        });
        if (c.allowed) {
            ASSERT_EQ(got.size(), 1u);
            // The return value is not checked here; the status the client gets checks the answer
            // instead.
            respond(got[0], 200, {}, "ok");
            EXPECT_EQ(response_of(client).status, 200);
        } else {
            EXPECT_TRUE(got.empty());
            HttpResponse response = response_of(client);
            EXPECT_EQ(response.status, 403);
            // A refused request gets a 403 whose body explains it, instead of being dropped
            // silently.
            EXPECT_NE(response.body.find("addressed to this machine"), std::string::npos);
        }
    }
}

// This needs no server: it calls httpserver_split_header directly.
TEST(HttpServerHeaders, SplitSkipsOptionalWhitespaceAroundTheValue)
{
    struct Case {
        const char *line, *name, *value;
    };
    // The cases show that the split is at the first colon, so "a:b" stays whole. Spaces and tabs
    // are trimmed on both sides of the value. A line with no colon is all name, and ":" gives two
    // empty views.
    const Case cases[] = {
        {"Content-Type:application/json", "Content-Type", "application/json"},
        {"Content-Type: application/json", "Content-Type", "application/json"},
        {"X: \t a b \t", "X", "a b"},
        {"X:", "X", ""},
        {"X: a:b", "X", "a:b"},
        {"NoColon", "NoColon", ""},
        {":", "", ""},
    };
    for (const Case &c : cases) {
        std::string_view name, value;
        httpserver_split_header(c.line, &name, &value);
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
}

TEST_F(HttpServerTest, SecondAnswerToARequestTouchesNothing)
{
    RawClient first(port_);
    httpserver_request *r = complete_request(first, kvn_test::http_get_request("/one"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(respond(r, 200, {}, "first"), 1);
    // r is freed now; the server must not read it (the sanitizer builds check).
    EXPECT_EQ(respond(r, 500, {}, "second"), 0);
    EXPECT_EQ(respond(nullptr, 500, {}, "none"), 0);
    HttpResponse response = response_of(first);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "first");
}

TEST_F(HttpServerTest, SlowAndStalledClientsDoNotHoldOthersUp)
{
    // Stall detection is lowered to 300 ms, so the half-sent client is dropped within the test.
    httpserver_set_stall_ms(300);
    RawClient slow(port_);
    RawClient stalled(port_);
    // This head stops partway through a header and is never finished.
    ASSERT_TRUE(stalled.send("GET /half HTTP/1.0\r\nHost: loc"));
    const std::string slow_request = kvn_test::http_get_request("/slow");
    size_t sent = 0;
    // One byte of the slow request per tick; meanwhile a quick client is served in full.
    RawClient quick(port_);
    ASSERT_TRUE(quick.send(kvn_test::http_get_request("/quick")));
    bool quick_answered = false;
    httpserver_request *slow_done = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each pass sends one byte of the slow request, then waits 5 ms and ticks once. The loop ends
    // when the slow request completes or after 10 s.
    while (!slow_done && std::chrono::steady_clock::now() < deadline) {
        if (sent < slow_request.size()) slow.send(slow_request.substr(sent++, 1));
        SDL_Delay(5);  // under the stall time between bytes
        for (httpserver_request *r : tick()) {
            if (std::string(r->uri) == "/quick") {
                // If sent had reached the end of the slow request, the quick one would have been
                // held back until the slow one finished.
                EXPECT_LT(sent, slow_request.size()) << "the quick client waited for the slow one";
                quick_answered = respond(r, 200, {}, "quick") == 1;
            } else {
                slow_done = r;
            }
        }
    }
    ASSERT_TRUE(quick_answered);
    EXPECT_EQ(response_of(quick).body, "quick");
    ASSERT_NE(slow_done, nullptr);
    EXPECT_STREQ(slow_done->uri, "/slow");
    respond(slow_done, 200, {}, "slow");
    EXPECT_EQ(response_of(slow).body, "slow");
    // The client that stopped halfway is dropped once it has been silent for the stall time.
    HttpResponse stalled_response = response_of(stalled, 3000);
    EXPECT_TRUE(stalled.poll_closed());
    // Status 0 means the stalled client got no bytes before the close.
    EXPECT_EQ(stalled_response.status, 0);
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "appears to have stalled out, dropping."));
}

TEST_F(HttpServerTest, ClientThatNeverReadsItsResponseIsDroppedAndOthersGoOn)
{
    // With the stall time at 300 ms, a client that takes nothing from its answer is dropped within
    // the 5 s wait below.
    httpserver_set_stall_ms(300);
    RawClient sleeper(port_);
    httpserver_request *r = complete_request(sleeper, kvn_test::http_get_request("/big"));
    ASSERT_NE(r, nullptr);
    const std::string big(32 * 1024 * 1024, 'x');  // far more than the socket buffers hold
    // The answer is accepted at once. Whatever the sockets cannot take stays with the server,
    // which must keep serving others meanwhile.
    ASSERT_EQ(respond(r, 200, {}, big), 1);
    // Three full exchanges with other clients run while the big answer sits unread.
    for (int i = 0; i < 3; i++) {
        RawClient other(port_);
        httpserver_request *o = complete_request(other, kvn_test::http_get_request("/other"));
        ASSERT_NE(o, nullptr);
        respond(o, 200, {}, "fine");
        EXPECT_EQ(response_of(other).body, "fine");
    }
    // The only connection left is the non-reader's, so the count reaching zero means it was
    // dropped.
    tick_until([] { return httpserver_connection_count() == 0; }, 5000);
    EXPECT_EQ(httpserver_connection_count(), 0);
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "appears to have stalled out, dropping."));
}

TEST_F(HttpServerTest, ARequestThatTricklesInIsDroppedAtItsDeadline)
{
    ServerCvars cvars;
    // The request deadline becomes 300 ms. The stall time stays at 0 from TearDown, so only the
    // deadline can end this request.
    ASSERT_EQ(cvar_set("devserver.request_timeout_ms", "300"), 1);
    RawClient slow(port_);
    ASSERT_TRUE(slow.send("GET /slow HTTP/1.0\r\nX-Slow: "));
    // A byte every few milliseconds keeps it well inside the stall time, and
    // the request never ends: only the deadline of the whole request drops it.
    std::vector<httpserver_request *> got;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop stops once the server closes, or after a 20 s safety limit.
    while (!slow.poll_closed() && std::chrono::steady_clock::now() < give_up) {
        slow.send("a");
        for (httpserver_request *r : tick()) got.push_back(r);
        SDL_Delay(5);
    }
    EXPECT_TRUE(slow.poll_closed());
    // A request dropped at its deadline gets no bytes back.
    EXPECT_EQ(slow.received(), "");
    EXPECT_TRUE(got.empty());
    // The log names the peer and the configured deadline in milliseconds.
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(),
                                            "127.0.0.1 took longer than 300 ms to send its request"));
}

TEST_F(HttpServerTest, APeerPastItsShareGivesUpItsOldestUnfinishedRequest)
{
    ServerCvars cvars;
    // The share of a single peer is capped at 3 connections.
    ASSERT_EQ(cvar_set("devserver.max_connections_per_peer", "3"), 1);
    // Clients of 127.0.0.2, each stopped partway through its head, accepted in turn.
    auto slow_client = [&](int open_after) {
        auto client = std::make_unique<RawClient>(port_, "127.0.0.1", "127.0.0.2");
        EXPECT_TRUE(client->connected());
        EXPECT_TRUE(client->send("GET /slow HTTP/1.0\r\nX-Slow: a"));
        // Waiting for the count after each client makes the acceptance order certain, and so which
        // client is the oldest.
        tick_until([&] { return httpserver_connection_count() == open_after; });
        return client;
    };
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 1; i <= 3; i++) slow.push_back(slow_client(i));
    ASSERT_EQ(httpserver_connection_count(), 3);

    // A fourth client of the same peer leaves the count at 3, because the oldest unfinished one is
    // closed to make room.
    slow.push_back(slow_client(3));  // the newcomer takes the oldest one's place
    tick_until([&] { return slow[0]->poll_closed(); });
    EXPECT_TRUE(slow[0]->poll_closed());
    EXPECT_EQ(slow[0]->received(), "");
    // The newer clients, indexes 1 to 3, stay open.
    for (size_t i = 1; i < slow.size(); i++) EXPECT_FALSE(slow[i]->poll_closed()) << i;
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(),
                                            "127.0.0.2 has 3 connections open (devserver.max_connections_per_peer "
                                            "is 3): dropped its oldest unfinished request"));

    // Another client is served while they hang on.
    RawClient other(port_);
    httpserver_request *r = complete_request(other, kvn_test::http_get_request("/other"));
    ASSERT_NE(r, nullptr);
    respond(r, 200, {}, "served");
    EXPECT_EQ(response_of(other).body, "served");

    // Requests already received are never dropped: with all three in, a
    // fourth connection of that peer is refused, and they are answered.
    std::vector<httpserver_request *> held;
    // Each head stopped inside "X-Slow: a". The first CRLF ends that line and the second is the
    // blank line, so all three requests complete.
    for (size_t i = 1; i < slow.size(); i++) ASSERT_TRUE(slow[i]->send("\r\n\r\n"));
    tick_until([&] {
        for (httpserver_request *h : tick()) held.push_back(h);
        return held.size() == 3;
    });
    ASSERT_EQ(held.size(), 3u);
    // All three of the peer's connections now hold finished requests, and the server never drops
    // those, so this one is closed at once.
    RawClient refused(port_, "127.0.0.1", "127.0.0.2");
    ASSERT_TRUE(refused.send(kvn_test::http_get_request("/refused")));
    EXPECT_TRUE(tick_until([&] { return refused.poll_closed(); }).empty());
    EXPECT_TRUE(refused.poll_closed());
    EXPECT_EQ(refused.received(), "");
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(),
                                            "Refused a connection from 127.0.0.2: it has 3 open"));
    // The held requests are answered only after the refusal, so they stay open throughout it.
    for (httpserver_request *h : held) respond(h, 200, {}, "held");
    for (size_t i = 1; i < slow.size(); i++) EXPECT_EQ(response_of(*slow[i]).body, "held") << i;
}

TEST_F(HttpServerTest, AFullServerMakesRoomForANewClient)
{
    ServerCvars cvars;
    ASSERT_EQ(cvar_set("devserver.max_connections", "4"), 1);
    ASSERT_EQ(cvar_set("devserver.max_connections_per_peer", "0"), 1);
    const char *sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.2"};
    std::vector<std::unique_ptr<RawClient>> slow;
    for (const char *source : sources) {
        slow.push_back(std::make_unique<RawClient>(port_, "127.0.0.1", source));
        ASSERT_TRUE(slow.back()->send("GET /slow HTTP/1.0\r\nX-Slow: a"));
        const int open = static_cast<int>(slow.size());
        // Each client is accepted before the next connects, so slow[0] is the oldest connection of
        // 127.0.0.2.
        tick_until([&] { return httpserver_connection_count() == open; });
    }
    ASSERT_EQ(httpserver_connection_count(), 4);

    // The newcomer is served; the busiest peer gave up its oldest connection.
    RawClient newcomer(port_, "127.0.0.1", "127.0.0.4");
    httpserver_request *r = complete_request(newcomer, kvn_test::http_get_request("/new"));
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->peer, "127.0.0.4");
    respond(r, 200, {}, "room made");
    EXPECT_EQ(response_of(newcomer).body, "room made");
    // slow[0] was the oldest unfinished request of the busiest peer, so it gave up its place.
    EXPECT_TRUE(slow[0]->poll_closed());
    for (size_t i = 1; i < slow.size(); i++) EXPECT_FALSE(slow[i]->poll_closed()) << i;
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(),
                                            "dropped the oldest unfinished request of 127.0.0.2, which has 3"));

    // When every open connection has its request in, a newcomer is refused.
    std::vector<httpserver_request *> held;
    // The three remaining slow clients finish their heads. The newcomer has closed by now, so a
    // fifth address makes the fourth of 4 connections.
    for (size_t i = 1; i < slow.size(); i++) ASSERT_TRUE(slow[i]->send("\r\n\r\n"));
    RawClient fourth(port_, "127.0.0.1", "127.0.0.5");
    ASSERT_TRUE(fourth.send(kvn_test::http_get_request("/fourth")));
    tick_until([&] {
        for (httpserver_request *h : tick()) held.push_back(h);
        return held.size() == 4;
    });
    ASSERT_EQ(held.size(), 4u);
    // Every open connection now holds a finished request, so nothing can be dropped and this
    // client is turned away.
    RawClient refused(port_, "127.0.0.1", "127.0.0.6");
    EXPECT_TRUE(tick_until([&] { return refused.poll_closed(); }).empty());
    EXPECT_EQ(refused.received(), "");
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(),
                                            "Refused a connection from 127.0.0.6: 4 connections are open"));
    // The four held requests are answered so that TearDown finds them closed.
    for (httpserver_request *h : held) respond(h, 200, {}, "ok");
}

TEST_F(HttpServerTest, FiveThousandConnectionsOpenedAndDroppedLeaveNothingBehind)
{
    int opened = 0;
    // 100 batches of 50 clients make 5000 connections.
    for (int batch = 0; batch < 100; batch++) {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 50; i++) {
            clients.push_back(std::make_unique<RawClient>(port_));
            // A bool adds 1 for each client that connected.
            opened += clients.back()->connected();
        }
        // In odd batches one client has sent part of a request line before it closes.
        if (batch % 2) clients[0]->send("GET /half");  // some with a partial request
        // Destroying the clients closes all 50 sockets, possibly before the server has accepted
        // them.
        clients.clear();
        // Accepted (16 a tick), seen dropped and freed before the next batch, so
        // the kernel's queue never fills and connect never waits.
        std::vector<httpserver_request *> got;
        // Eight ticks at 16 accepts each take in up to 128 connections, more than one batch of 50.
        for (int i = 0; i < 8; i++) {
            for (httpserver_request *r : tick()) got.push_back(r);
        }
        for (httpserver_request *r : tick_until([] { return httpserver_connection_count() == 0; })) got.push_back(r);
        // No partial or closed connection may ever turn into a request.
        ASSERT_TRUE(got.empty());
    }
    EXPECT_EQ(opened, 5000);
    tick_until([] { return httpserver_connection_count() == 0; });
    EXPECT_EQ(httpserver_connection_count(), 0);
    RawClient after(port_);
    httpserver_request *r = complete_request(after, kvn_test::http_get_request("/after"));
    ASSERT_NE(r, nullptr);
    respond(r, 200, {}, "still here");
    EXPECT_EQ(response_of(after).body, "still here");
}

TEST_F(HttpServerTest, RunningOutOfDescriptorsKeepsTheListenerOpen)
{
    // The client connects while the limit is still normal. It waits in the queue until the server
    // tries to accept it.
    RawClient waiting(port_);  // in the kernel's queue, not accepted yet
    ASSERT_TRUE(waiting.connected());
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest unused descriptor number. Closing it again gives N, the lowest number
    // free, with every number below N in use.
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit tight = saved;
    // With the soft limit set to N, every descriptor below N is already in use, so the server
    // cannot get a new one and accept fails.
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Two passes under the tight limit, where accept must fail and be logged without closing the
    // listener.
    tick();
    tick();
    // The limit is restored before any assertion, so a failed check cannot leave the process short
    // of descriptors.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(httpserver_connection_count(), 0);
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "accept() failed"));
    // A nonzero port shows the listener survived the failed accepts.
    EXPECT_GT(httpserver_port(), 0);
    // The connection queued earlier is accepted now that descriptors are free.
    httpserver_request *r = complete_request(waiting, kvn_test::http_get_request("/later"));
    ASSERT_NE(r, nullptr);
    respond(r, 200, {}, "accepted after all");
    EXPECT_EQ(response_of(waiting).body, "accepted after all");
}

TEST_F(HttpServerTest, QuitAnswersPendingRequestsWith503Within300Ms)
{
    RawClient pending(port_);
    // A request handed out but never answered.
    ASSERT_NE(complete_request(pending, kvn_test::http_get_request("/never-answered")), nullptr);
    RawClient partial(port_);
    ASSERT_TRUE(partial.send("GET /part"));
    RawClient idle(port_);
    // One tick accepts the half-sent client and the idle one, so all three are open.
    tick();
    ASSERT_EQ(httpserver_connection_count(), 3);
    const auto start = std::chrono::steady_clock::now();
    httpserver_quit();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // A grace of 300 ms and one last pass; the bound is loose because a busy
    // machine delays the passes, not because quitting may wait for the clients.
    EXPECT_LE(elapsed, 2000);
    EXPECT_EQ(httpserver_connection_count(), 0);
    // After quit, the port reads 0.
    EXPECT_EQ(httpserver_port(), 0);
    pending.poll_closed();
    HttpResponse response = kvn_test::parse_http_response(pending.received());
    // At shutdown a pending request gets a 503 with a plain-text notice, not the default HTML
    // type.
    EXPECT_EQ(response.status_line, "HTTP/1.0 503 sad face");
    EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.body, "This server is shutting down, sorry.\n");
    // The partial and idle clients get no answer, only a close.
    EXPECT_TRUE(partial.poll_closed());
    EXPECT_TRUE(idle.poll_closed());
    EXPECT_FALSE(RawClient(port_).connected()) << "the listener is closed";
    // A second init works after quit. TearDown then quits that server too.
    EXPECT_EQ(httpserver_init(0, 0), 1) << "the server starts again";
}

TEST_F(HttpServerTest, WaitReturnsWhenAClientHasSomethingForTheServer)
{
    // Measures how long httpserver_wait blocks, in milliseconds.
    auto wait_ms = [](int timeout) {
        const auto start = std::chrono::steady_clock::now();
        httpserver_wait(timeout);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    // With nothing pending, the wait lasts about its full time-out; 40 leaves room for a coarse
    // timer.
    EXPECT_GE(wait_ms(50), 40);
    RawClient client(port_);
    // A new connection makes the listener ready, so the wait must end well before its 5 s
    // time-out.
    EXPECT_LT(wait_ms(5000), 4000) << "returned when the client connected, not at the time-out";
}

// --- Listening addresses and ports (each test starts its own server) ---

class HttpServerListenTest : public ::testing::Test {
protected:
    // The log is started once, as in the other fixture. There is no SetUp, because each test here
    // picks its own port and interfaces.
    static void SetUpTestSuite()
    {
        static bool log_started = false;
        if (!log_started) log_started = log_init() != 0;
    }
    void TearDown() override
    {
        // Quits whatever server the test left running, including after an init that failed or was
        // never made.
        httpserver_quit();
        kvn_test::take_log_messages();
    }
};

TEST_F(HttpServerListenTest, PortsOutOfRangeAreRefusedAndHighPortsOpen)
{
    // Ports below 0 and above 65535 are refused, and each refusal is logged.
    for (int port : {-1, 65536, 100000}) {
        EXPECT_EQ(httpserver_init(port, 0), 0) << port;
        EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "out of range")) << port;
    }
    int high = 0;
    // Up to 50 tries for a free port above 32767, a number that would not fit in a signed 16-bit
    // value. The test checks that such a port is the one actually used.
    for (int i = 0; i < 50 && high <= 32767; i++) high = kvn_test::free_tcp_port();
    if (high <= 32767) GTEST_SKIP() << "no free port above 32767 here";
    ASSERT_EQ(httpserver_init(high, 0), 1);
    EXPECT_EQ(httpserver_port(), high);
    RawClient client(high);
    EXPECT_TRUE(client.connected());
}

// The machine's first IPv4 address that is not loopback, or "".
std::string outside_address()
{
    ifaddrs *interfaces = nullptr;
    // On failure there is no list to free, so "" comes back at once.
    if (getifaddrs(&interfaces) != 0) return "";
    std::string found;
    for (const ifaddrs *i = interfaces; i && found.empty(); i = i->ifa_next) {
        // Entries without an address, and all non-IPv4 ones, are skipped.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[NI_MAXHOST];
        // Only AF_INET entries reach this call, so the address length is that of sockaddr_in.
        // NI_NUMERICHOST gives dotted text with no name lookup.
        if (getnameinfo(i->ifa_addr, sizeof(sockaddr_in), text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        // Any address starting with "127." is loopback and is passed over.
        if (std::string(text).rfind("127.", 0) != 0) found = text;
    }
    // The list is freed on every path that got one, including when an address was found.
    freeifaddrs(interfaces);
    return found;
}

// Another machine on a network of the test's own: the loopback-only server
// is out of its reach; opened to the network, the server answers it only when
// addressed by this machine's own name, drops its slow requests at their
// deadline and keeps its share of connections while local clients are served.
TEST_F(HttpServerListenTest, AnotherMachineMeetsTheSameDefences)
{
    kvn_test::TestNetwork network;
    // The test is skipped when no network of its own can be set up, and the log says why.
    if (!network.available()) GTEST_SKIP() << "no network of the test's own: " << network.why();
    ServerCvars cvars;
    // The other machine's share is cut to 2 connections.
    ASSERT_EQ(cvar_set("devserver.max_connections_per_peer", "2"), 1);
    // us points into the network object's string, which lives until the end of the test.
    const char *us = network.host_address().c_str();
    auto from_there = [&](int port) {
        std::unique_ptr<RawClient> client;
        network.run_inside([&] { client = std::make_unique<RawClient>(port, us); });
        return client;
    };

    ASSERT_EQ(httpserver_init(0, 0), 1);
    // A server on loopback only cannot be reached at this machine's address on the test network.
    EXPECT_FALSE(from_there(httpserver_port())->connected()) << "the loopback-only server answered another machine";
    httpserver_quit();

    // The second argument 1 opens the server to every interface.
    ASSERT_EQ(httpserver_init(0, 1), 1);
    const int port = httpserver_port();
    struct Case {
        std::string headers;
        int status;
    };
    // Naming this machine's address with the port gets a 200. A foreign name gets a 403, and so
    // does the right host with a foreign Origin.
    const Case cases[] = {
        {"Host: " + network.host_address() + ":" + std::to_string(port) + "\r\n", 200},
        {"Host: rebound.example:" + std::to_string(port) + "\r\n", 403},
        {"Host: " + network.host_address() + "\r\nOrigin: http://evil.example\r\n", 403},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headers);
        std::unique_ptr<RawClient> client = from_there(port);
        ASSERT_TRUE(client->connected());
        ASSERT_TRUE(client->send("GET / HTTP/1.0\r\n" + c.headers + "\r\n"));
        std::vector<httpserver_request *> got;
        tick_until([&] {
            for (httpserver_request *r : tick()) got.push_back(r);
            return !got.empty() || client->poll_closed();
        });
        // Only the allowed case yields a request, and its peer is the other machine's address.
        for (httpserver_request *r : got) {
            EXPECT_EQ(r->peer, network.peer_address());
            respond(r, 200, {}, "ok");
        }
        // The status comes from the bytes the remote client received: a 200 from the answer above,
        // or the server's own 403.
        EXPECT_EQ(response_of(*client).status, c.status);
    }

    // Slow clients from there: two at most, while a local client is answered;
    // and one that trickles is dropped at its deadline.
    std::vector<std::unique_ptr<RawClient>> slow;
    // Three slow clients from there, with a share of 2. Only the first two are awaited by count;
    // the third replaces the oldest, so the count stays at 2.
    for (int i = 0; i < 3; i++) {
        slow.push_back(from_there(port));
        ASSERT_TRUE(slow.back()->send("GET /slow HTTP/1.0\r\nX-Slow: a"));
        if (i < 2) tick_until([&] { return httpserver_connection_count() == i + 1; });
    }
    tick_until([&] { return slow[0]->poll_closed(); });
    EXPECT_TRUE(slow[0]->poll_closed()) << "the oldest gave way";
    // A local client is served while the remote peer sits at its share.
    RawClient local(port);
    std::vector<httpserver_request *> got;
    ASSERT_TRUE(local.send(kvn_test::http_get_request("/local")));
    tick_until([&] {
        for (httpserver_request *r : tick()) got.push_back(r);
        return !got.empty();
    });
    ASSERT_EQ(got.size(), 1u);
    respond(got[0], 200, {}, "local");
    EXPECT_EQ(response_of(local).body, "local");
    // The two newer remote clients are still open after the oldest gave way.
    EXPECT_FALSE(slow[1]->poll_closed());
    EXPECT_FALSE(slow[2]->poll_closed());

    // The request deadline drops to 300 ms for the remote client that follows.
    ASSERT_EQ(cvar_set("devserver.request_timeout_ms", "300"), 1);
    std::unique_ptr<RawClient> late = from_there(port);
    ASSERT_TRUE(late->send("GET /late HTTP/1.0\r\nX-Slow: a"));
    std::vector<std::string> log;
    // The lines the wait takes from the log go into log. The one sought names the remote peer and
    // the 300 ms deadline.
    EXPECT_TRUE(tick_until_logged(network.peer_address() + " took longer than 300 ms", &log));
    tick_until([&] { return late->poll_closed(); });
    EXPECT_TRUE(late->poll_closed());
}

TEST_F(HttpServerListenTest, LoopbackOnlyUnlessOpenedToTheNetwork)
{
    ASSERT_EQ(httpserver_init(0, 0), 1);
    int port = httpserver_port();
    // On startup the server logs that it listens on loopback only.
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "loopback only"));
    EXPECT_TRUE(RawClient(port, "127.0.0.1").connected());
    RawClient v6(port, "::1");
    // IPv6 loopback is optional; when it is missing, the test prints a note instead of failing.
    if (!v6.connected()) std::printf("(no IPv6 loopback on this machine)\n");
    const std::string outside = outside_address();
    if (outside.empty()) GTEST_SKIP() << "the machine has no address besides loopback";
    // The machine's own outside address must not reach a loopback-only server.
    EXPECT_FALSE(RawClient(port, outside.c_str()).connected()) << outside << " reached the loopback server";
    httpserver_quit();

    ASSERT_EQ(httpserver_init(0, 1), 1);
    port = httpserver_port();
    // When opened to the network, the server logs that it listens on every interface.
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "every network interface"));
    // Both clients connect to the outside address. The Host header decides: the outside address
    // itself gets a 200, and a foreign name gets a 403.
    for (const auto &[host, allowed] : std::vector<std::pair<std::string, bool>>{{outside, true}, {"evil.example", false}}) {
        RawClient client(port, outside.c_str());
        ASSERT_TRUE(client.connected());
        client.send("GET / HTTP/1.0\r\nHost: " + host + ":" + std::to_string(port) + "\r\n\r\n");
        std::vector<httpserver_request *> got;
        tick_until([&] {
            for (httpserver_request *r : tick()) got.push_back(r);
            return !got.empty() || client.poll_closed();
        });
        // Only an allowed request is handed out, so only it is answered here.
        for (httpserver_request *r : got) respond(r, 200, {}, "ok");
        EXPECT_EQ(response_of(client).status, allowed ? 200 : 403) << host;
    }
}

} // namespace
