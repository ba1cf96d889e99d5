// The HTTP client against a real server on 127.0.0.1 that the test starts
// (tests/net/http_test_server.py, port chosen by the system): what each method
// sends and what comes back, in which order, redirects, large and slow bodies,
// cancelling, failures (closed port, refused schemes, header lines that would
// add headers of their own, bodies past the limit, a server that stops sending,
// certificates that are self-signed, for another host or expired, no libcurl)
// and shutdown with requests running.
#include "net/http.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/cvar.h"
#include "log/log.h"
#include "support/log_lines.h"
#include "stream/threadstream.h"
#include "support/fs_fixture.h"
#include "support/process.h"

namespace {

// The script is run in place from the source tree, so the tests need no copy of it in the build
// directory.
const std::string server_script = std::string(KORVANE_SOURCE_DIR) + "/tests/net/http_test_server.py";

// A server process and the port it printed.
struct Server {
    // Owns the child; destroying the Server ends the process, which is how each TLS case below
    // gets a fresh server that goes away at the end of its scope.
    std::unique_ptr<kvn_test::Process> process;
    int port = 0;

    // Extra arguments follow the script path (the TLS tests pass "--tls", a certificate and a
    // key). If no line comes out in time, or the line has no "PORT ", port stays 0, which SetUp
    // and the TLS tests check before sending anything.
    explicit Server(const std::vector<std::string> &extra = {})
    {
        kvn_test::ProcessOptions options;
        options.program = "/usr/bin/env";
        options.args = {"env", "python3", server_script};
        options.args.insert(options.args.end(), extra.begin(), extra.end());
        process = std::make_unique<kvn_test::Process>(options);
        if (process->wait_for_output("\n", 20000)) {
            const std::string &out = process->out();
            const size_t at = out.find("PORT ");
            // std::stoi reads the leading digits and stops at the newline, so an output of "PORT
            // 43817\n" gives 43817.
            if (at != std::string::npos) port = std::stoi(out.substr(at + 5));
        }
    }

    std::string url(const std::string &path, const char *scheme = "http") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
    }
};

// One callback as the Recorder heard it. For "header", a is the name and b is the value. For
// "data", a is the chunk length as text. For "complete", a and b are empty. code is response_code
// at the moment of the call.
struct Event {
    std::string kind;  // "header", "data", "complete"
    std::string a, b;
    int code = 0;
};

// A request record with callbacks that write down everything they hear.
struct Recorder {
    // owner points back at this record, and the callbacks find their Recorder through it. So a
    // Recorder must stay at one address while its request runs, which is why tests keep it on the
    // stack or behind a unique_ptr and never copy it.
    http_request request{};
    std::vector<Event> events;
    std::string body;
    int data_calls = 0;
    // The default of -1 never matches, because data_calls is at least 1 when it is compared.
    int abort_after_chunks = -1;  // on_data answers 0 on this chunk (1-based)
    uint64_t largest_download_total_seen = 0;
    // -1 means no chunk has arrived yet; any value of zero or more is the total seen on the first
    // chunk.
    int64_t first_data_total = -1;  // download_total when the first chunk came

    Recorder()
    {
        request.owner = this;
        // Name and value are copied into strings at once. After completion the client has set
        // header_name and data to null (the first test checks this), so the pointers cannot be
        // kept. Returning 1 lets the request go on.
        request.on_header = [](http_request *r) {
            auto *self = static_cast<Recorder *>(r->owner);
            self->events.push_back({"header", std::string(r->header_name, r->header_name_length),
                                    std::string(r->data, r->data_length), r->response_code});
            return 1;
        };
        // Returning 0 on chunk number abort_after_chunks is the cancel the abort test relies on.
        // Every other chunk answers 1.
        request.on_data = [](http_request *r) {
            auto *self = static_cast<Recorder *>(r->owner);
            self->data_calls++;
            if (self->first_data_total < 0) self->first_data_total = static_cast<int64_t>(r->download_total);
            self->body.append(r->data, r->data_length);
            self->events.push_back({"data", std::to_string(r->data_length), "", r->response_code});
            if (r->download_total > self->largest_download_total_seen) {
                self->largest_download_total_seen = r->download_total;
            }
            return self->data_calls == self->abort_after_chunks ? 0 : 1;
        };
        // Completion has no return value, so it cannot cancel anything; it only records the final
        // code.
        request.on_complete = [](http_request *r) {
            auto *self = static_cast<Recorder *>(r->owner);
            self->events.push_back({"complete", "", "", r->response_code});
        };
    }

    // A test that gave up waiting leaves the request running: the client
    // must not call back into a record that is gone.
    ~Recorder() { http_forget(&request); }

    // Tests expect exactly one completion per request, so this counts them instead of testing for
    // presence.
    int completions() const
    {
        int n = 0;
        for (const Event &e : events) n += e.kind == "complete";
        return n;
    }

    // Names match without regard to case, and the first match wins. "(none)" tells an absent
    // header apart from one whose value is empty, such as the status line.
    std::string header(const std::string &name) const
    {
        for (const Event &e : events) {
            if (e.kind == "header" && SDL_strcasecmp(e.a.c_str(), name.c_str()) == 0) return e.b;
        }
        return "(none)";
    }
};

// Ticks until every recorder completed (or ten seconds passed).
bool tick_until_complete(std::initializer_list<Recorder *> recorders)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        http_tick();
        bool all = true;
        for (Recorder *r : recorders) all = all && r->completions() > 0;
        if (all) return true;
        SDL_Delay(1);
    }
    return false;
}

// Ticks for a fixed time whatever happens, so a test can show that nothing more arrives after
// completion or shutdown.
void tick_for(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        http_tick();
        SDL_Delay(1);
    }
}

class HttpTest : public ::testing::Test {
protected:
    // The server is started once for the whole suite. log_init is called only until it succeeds; a
    // failure leaves log_started false, and the next suite tries again.
    static void SetUpTestSuite()
    {
        static bool log_started = false;
        if (!log_started) log_started = log_init() != 0;
        server_ = new Server();
    }

    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        // A port of 0 means the script never printed one, and the server's stderr explains why.
        ASSERT_GT(server_->port, 0) << "the test server did not start: " << server_->process->err();
        ASSERT_TRUE(threadstream_init());
        // Drains earlier log messages so each test's log checks see only lines it caused.
        kvn_test::take_log_messages();
    }

    void TearDown() override
    {
        // Stops the client first, then undoes the per-test overrides (library name, CA file) so
        // they cannot leak into the next test, and only then shuts down threadstream, the reverse
        // of SetUp.
        http_quit();
        http_set_library_name(nullptr);
        http_set_ca_file(nullptr);
        threadstream_quit();
        kvn_test::take_log_messages();
    }

    static Server *server_;
};

Server *HttpTest::server_ = nullptr;

TEST_F(HttpTest, GetDeliversCodeHeadersThenBodyThenCompletionOnce)
{
    Recorder r;
    // http_get answers 1 when the request has started; done stays 0 until the completion callback.
    ASSERT_EQ(http_get(server_->url("/hello").c_str(), nullptr, &r.request), 1);
    EXPECT_EQ(r.request.done, 0);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.request.response_code, 200);
    EXPECT_EQ(r.request.done, 1);
    EXPECT_EQ(r.body, "hello world");
    // "hello world" is 11 bytes.
    EXPECT_EQ(r.request.downloaded, 11u);
    EXPECT_EQ(r.header("X-Test"), "yes");
    // The status line is delivered as a header whose name is the whole line and whose value is
    // empty.
    EXPECT_EQ(r.header("HTTP/1.1 200 OK"), "");  // the status line comes as a header of its own
    // Every header before the first chunk, the code known at each, completion last.
    size_t first_data = r.events.size();
    for (size_t i = 0; i < r.events.size(); i++) {
        if (r.events[i].kind == "data" && first_data == r.events.size()) first_data = i;
        if (r.events[i].kind == "header") {
            EXPECT_LT(i, first_data);
            EXPECT_EQ(r.events[i].code, 200);
        }
    }
    EXPECT_EQ(r.events.back().kind, "complete");
    EXPECT_EQ(http_active_count(), 0);

    // Extra ticks after completion would show up as a second "complete" or as new events.
    tick_for(50);
    EXPECT_EQ(r.completions(), 1) << "nothing is delivered after completion";
    EXPECT_EQ(r.request.data, nullptr);
    EXPECT_EQ(r.request.header_name, nullptr);
}

TEST_F(HttpTest, HeadGetsTheHeadersWithoutABody)
{
    Recorder r;
    // The Content-Length header still says 11, but HEAD makes no on_data calls at all.
    ASSERT_EQ(http_head(server_->url("/hello").c_str(), nullptr, &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.request.response_code, 200);
    EXPECT_EQ(r.header("X-Test"), "yes");
    EXPECT_EQ(r.header("Content-Length"), "11");
    EXPECT_EQ(r.data_calls, 0);
}

TEST_F(HttpTest, FormPostFieldsAreReadByTheServersOwnParser)
{
    // Name and value pairs end with nullptr. The values hold the form's own reserved characters
    // (&, =, + and %), a two-byte UTF-8 value and an empty value. The server decodes them with its
    // own parser, so an exact match proves the encoding round-trips.
    const char *fields[] = {"name", "Ann Lee", "odd", "a&b=c+d%", "utf8", "\xc3\xbc", "empty", "", nullptr};
    Recorder r;
    ASSERT_EQ(http_post(server_->url("/form").c_str(), nullptr, fields, &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.request.response_code, 200);
    EXPECT_EQ(r.body, "{\"type\": \"application/x-www-form-urlencoded\", \"fields\": [[\"name\", \"Ann Lee\"], "
                      "[\"odd\", \"a&b=c+d%\"], [\"utf8\", \"\\u00fc\"], [\"empty\", \"\"]]}");
    // The upload counters end equal and above zero, so progress for the form body is reported.
    EXPECT_EQ(r.request.uploaded, r.request.upload_total);
    EXPECT_GT(r.request.uploaded, 0u);
}

TEST_F(HttpTest, PostBodySendsTheExactBytesWithTheCallersContentType)
{
    // The length is given explicitly so the embedded NUL is sent and does not end the body. The
    // 0xff byte is not valid text, and the server's echo shows it as a replacement character.
    const std::string body("a\0b\xff", 4);
    Recorder r;
    ASSERT_EQ(http_post_body(server_->url("/echo").c_str(), nullptr, body.data(), body.size(), &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.body, "{\"type\": \"application/octet-stream\", \"length\": 4, \"body\": \"a\\u0000b\\ufffd\"}");

    // The caller's lower-case content-type replaces the default application/octet-stream instead
    // of being sent beside it. The other header goes along unchanged.
    const char *headers[] = {"content-type: text/x-score", "X-Other: 1", nullptr};
    Recorder typed;
    ASSERT_EQ(http_post_body(server_->url("/echo").c_str(), headers, "42", 2, &typed.request), 1);
    ASSERT_TRUE(tick_until_complete({&typed}));
    EXPECT_EQ(typed.body, "{\"type\": \"text/x-score\", \"length\": 2, \"body\": \"42\"}");
}

TEST_F(HttpTest, PutSendsTheFileFromTheVirtualFileSystem)
{
    kvn_test::TempDir dir;
    std::string contents;
    uint64_t sum = 0;
    // The 100000 bytes cycle through 0..252, and the sum lets the server's report prove every byte
    // arrived in place.
    for (int i = 0; i < 100000; i++) {
        contents.push_back(static_cast<char>(i % 253));
        sum += static_cast<unsigned char>(contents.back());
    }
    dir.write("saves/upload.bin", contents);
    // The file is read through the PhysFS session mounted on the temporary directory, so the path
    // given to http_put is a virtual one.
    kvn_test::PhysfsSession physfs({dir.path()});
    ASSERT_TRUE(physfs.ok()) << physfs.error();

    Recorder r;
    ASSERT_EQ(http_put(server_->url("/put").c_str(), nullptr, "saves/upload.bin", &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.body, "{\"length\": 100000, \"sum\": " + std::to_string(sum) + ", \"type\": \"application/octet-stream\"}");
    EXPECT_EQ(r.request.uploaded, 100000u);
    EXPECT_EQ(r.request.upload_total, 100000u);

    Recorder missing;
    // A file that cannot be opened fails at once: http_put returns 0, the request is marked done
    // with -1, and nothing is left active.
    EXPECT_EQ(http_put(server_->url("/put").c_str(), nullptr, "saves/none.bin", &missing.request), 0);
    EXPECT_EQ(missing.request.done, 1);
    EXPECT_EQ(missing.request.response_code, -1);
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "Failed to open 'saves/none.bin' for read"));
    EXPECT_EQ(http_active_count(), 0);
}

TEST_F(HttpTest, RedirectsDeliverOnlyTheFinalResponse)
{
    Recorder r;
    // Only the final 200 reaches the callbacks. No header from the intermediate responses and no
    // event with code 302 is delivered.
    ASSERT_EQ(http_get(server_->url("/redirect/3").c_str(), nullptr, &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.request.response_code, 200);
    EXPECT_EQ(r.body, "hello world");
    EXPECT_EQ(r.header("X-Redirect"), "(none)");
    EXPECT_EQ(r.header("Location"), "(none)");
    EXPECT_EQ(r.header("X-Test"), "yes");
    for (const Event &e : r.events) EXPECT_NE(e.code, 302) << e.kind << " " << e.a;

    // A 3xx that is not followed is the answer, headers included.
    Recorder final_304;
    // A 304 is not followed, so it is the final answer and its headers are delivered.
    ASSERT_EQ(http_get(server_->url("/not-modified").c_str(), nullptr, &final_304.request), 1);
    ASSERT_TRUE(tick_until_complete({&final_304}));
    EXPECT_EQ(final_304.request.response_code, 304);
    EXPECT_EQ(final_304.header("ETag"), "\"v1\"");

    // Redirects never lead away from http and https.
    Recorder to_file;
    // The redirect leads to a scheme other than http or https, so the request fails with -1 and no
    // body.
    ASSERT_EQ(http_get(server_->url("/to-file").c_str(), nullptr, &to_file.request), 1);
    ASSERT_TRUE(tick_until_complete({&to_file}));
    EXPECT_EQ(to_file.request.response_code, -1);
    EXPECT_EQ(to_file.body, "");
}

TEST_F(HttpTest, AMegabyteArrivesInChunksThatAddUp)
{
    constexpr size_t size = 1 << 20;
    Recorder r;
    ASSERT_EQ(http_get(server_->url("/big/" + std::to_string(size)).c_str(), nullptr, &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.request.response_code, 200);
    EXPECT_GT(r.data_calls, 1);
    EXPECT_EQ(r.request.downloaded, size);
    ASSERT_EQ(r.body.size(), size);
    size_t wrong = 0;
    // Byte i must be i % 251. Counting the mismatches keeps this to one expectation instead of a
    // million.
    for (size_t i = 0; i < size; i++) wrong += static_cast<unsigned char>(r.body[i]) != i % 251;
    EXPECT_EQ(wrong, 0u);
}

TEST_F(HttpTest, OnDataAnsweringZeroCancelsWithMinusOne)
{
    Recorder r;
    // Cancel on the very first chunk of a one-megabyte body, so most of it is still to come when
    // the request stops.
    r.abort_after_chunks = 1;
    Recorder other;  // a request running beside it is not disturbed
    ASSERT_EQ(http_get(server_->url("/big/1048576").c_str(), nullptr, &r.request), 1);
    ASSERT_EQ(http_get(server_->url("/hello").c_str(), nullptr, &other.request), 1);
    ASSERT_TRUE(tick_until_complete({&r, &other}));
    EXPECT_EQ(r.request.response_code, -1);
    EXPECT_EQ(r.data_calls, 1) << "later chunks are not delivered";
    // A cancelled request still gets exactly one completion, with -1, as its last event.
    EXPECT_EQ(r.completions(), 1);
    EXPECT_EQ(r.events.back().kind, "complete");
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "Callback requested abort!"));
    EXPECT_EQ(other.request.response_code, 200);
    EXPECT_EQ(other.body, "hello world");
    // More ticks must not bring a second completion for the cancelled request.
    tick_for(50);
    EXPECT_EQ(r.completions(), 1);
}

TEST_F(HttpTest, ASlowServerReportsProgressAcrossTicks)
{
    Recorder r;
    ASSERT_EQ(http_get(server_->url("/slow").c_str(), nullptr, &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.request.response_code, 200);
    EXPECT_GE(r.data_calls, 2);
    // The /slow body is 30 bytes, and download_total already holds 30 while chunks arrive over
    // several ticks.
    EXPECT_EQ(r.largest_download_total_seen, 30u) << "the expected size is known while the body arrives";
    EXPECT_EQ(r.request.downloaded, 30u);
}

TEST_F(HttpTest, AClosedPortFailsWithMinusOneAndAReason)
{
    // A port that was just free: bound by us, then closed.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length), 0);
    close(fd);

    Recorder r;
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    // The request starts (1) and fails later through a tick, unlike the refusals below that fail
    // inside http_get.
    ASSERT_EQ(http_get(url.c_str(), nullptr, &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.request.response_code, -1);
    EXPECT_EQ(r.completions(), 1);
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "Request failed: "));
}

TEST_F(HttpTest, OnlyHttpAndHttpsUrlsStart)
{
    // Each of these is refused inside http_get, including the empty string and a leading space.
    // Nothing is trimmed before the scheme is checked.
    const char *refused[] = {"ftp://127.0.0.1/file", "file:///etc/hostname", "http:/missing-slash", "httpx://a",
                             "", " http://127.0.0.1/"};
    for (const char *url : refused) {
        SCOPED_TRACE(url);
        Recorder r;
        EXPECT_EQ(http_get(url, nullptr, &r.request), 0);
        EXPECT_EQ(r.request.done, 1);
        EXPECT_EQ(r.request.response_code, -1);
        EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "Refusing to access URL that doesn't start with 'https://' or 'http://'"));
    }
    Recorder null_url;
    // A null URL has its own log message and still marks the request as failed.
    EXPECT_EQ(http_get(nullptr, nullptr, &null_url.request), 0);
    EXPECT_EQ(null_url.request.response_code, -1);
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "Bogus URL requested."));
    // With no request record there is nothing to mark. The call only returns 0 and logs.
    EXPECT_EQ(http_get(server_->url("/hello").c_str(), nullptr, nullptr), 0);
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "[0] callback struct is NULL."));
    EXPECT_EQ(http_active_count(), 0);
}

TEST_F(HttpTest, ASelfSignedCertificateIsRefused)
{
    kvn_test::TempDir dir;
    const std::string cert = dir.file("cert.pem");
    const std::string key = dir.file("key.pem");
    ASSERT_EQ(kvn_test::run_shell("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                  "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                                  "' >/dev/null 2>&1"),
              0);
    Server tls({"--tls", cert, key});
    ASSERT_GT(tls.port, 0) << tls.process->err();

    Recorder r;
    ASSERT_EQ(http_get(tls.url("/hello", "https").c_str(), nullptr, &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.request.response_code, -1);
    EXPECT_EQ(r.body, "");
    // The reason logged for the failure mentions the certificate.
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "certificate"));
}

TEST_F(HttpTest, WithoutLibcurlEveryRequestFailsAndTheNextLoadTriesAgain)
{
    http_quit();
    // The library is only loaded on a request after http_quit, so quitting first makes the bad
    // name take effect.
    http_set_library_name("libcurl-not-installed.so.4");
    // Two rounds show the failed load is not remembered: each request tries again and logs again.
    for (int i = 0; i < 2; i++) {
        Recorder r;
        EXPECT_EQ(http_get(server_->url("/hello").c_str(), nullptr, &r.request), 0);
        EXPECT_EQ(r.request.done, 1);
        EXPECT_EQ(r.request.response_code, -1);
        EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "Loading library 'libcurl-not-installed.so.4' failed"));
    }
    http_tick();  // nothing to do, nothing breaks

    // Going back to the default name lets the next request load the library and succeed.
    http_set_library_name(nullptr);
    Recorder r;
    ASSERT_EQ(http_get(server_->url("/hello").c_str(), nullptr, &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.request.response_code, 200);
}

TEST_F(HttpTest, QuitAndForgetDropRunningRequestsWithoutDelivering)
{
    auto kept = std::make_unique<Recorder>();
    auto forgotten = std::make_unique<Recorder>();
    ASSERT_EQ(http_get(server_->url("/slow").c_str(), nullptr, &kept->request), 1);
    ASSERT_EQ(http_get(server_->url("/slow").c_str(), nullptr, &forgotten->request), 1);
    // Both /slow requests are started and partly under way before one is dropped.
    tick_for(100);
    http_forget(&forgotten->request);
    // After http_forget the record is freed at once. Any later callback into it would be a use
    // after free.
    forgotten.reset();  // freed: the client must never touch it again (ASan would say)
    EXPECT_EQ(http_active_count(), 1);
    tick_for(100);

    const size_t events_before_quit = kept->events.size();
    // http_quit drops the remaining request without a completion or any other callback, and later
    // ticks deliver nothing.
    http_quit();
    EXPECT_EQ(http_active_count(), 0);
    EXPECT_EQ(kept->completions(), 0);
    EXPECT_EQ(kept->events.size(), events_before_quit);
    tick_for(20);
    EXPECT_EQ(kept->events.size(), events_before_quit);
}

TEST_F(HttpTest, UserAgentNamesTheGame)
{
    ASSERT_TRUE(cvar_init());
    char *devid = nullptr, *gameid = nullptr, *version = nullptr;
    cvar_register_string("game_metadata.devid", "", &devid, "dev");
    cvar_register_string("game_metadata.gameid", "", &gameid, "agent-game");
    cvar_register_string("game_metadata.version", "", &version, "1.2");
    // The user agent is built on the first request after a start, so quitting makes the cvars
    // above take effect.
    http_quit();  // the user agent is made on the first request after a start
    Recorder r;
    ASSERT_EQ(http_get(server_->url("/agent").c_str(), nullptr, &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    // The agent is "Korvane-" then devid, "-", gameid, "/" and version, followed by the platform
    // in parentheses, for example "Korvane-dev-agent-game/1.2 (Linux)".
    EXPECT_EQ(r.body, std::string("Korvane-dev-agent-game/1.2 (") + SDL_GetPlatform() + ")");
    http_quit();
    cvar_quit();
}

// The client's cvars for one test; their defaults come back at the end.
struct HttpCvars {
    // http_register_cvars needs the cvar system running, hence cvar_init first.
    HttpCvars()
    {
        cvar_init();
        http_register_cvars();
    }
    ~HttpCvars()
    {
        // Only the two cvars these tests change are reset. Putting back the defaults keeps one
        // loop case or test from setting the limits for the next.
        for (const char *name : {"http.max_response_bytes", "http.low_speed_seconds"}) {
            cvar_set(name, cvar_default_text(name));
        }
        cvar_quit();
    }
};

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(HttpTest, HeaderLinesThatAreNotOneLineAreRefusedBeforeAnythingIsSent)
{
    struct Case {
        http_method method;
        const char *line;
        const char *named;  // what the log line and the reason name
    };
    // Each case hides a line break, lacks a colon, has a bad or empty name, or holds a control
    // character. named is how the refusal quotes it: the text before the first colon, or the whole
    // line when no valid name precedes one, with control characters written as \r, \n or \x07.
    const Case cases[] = {
        {http_method_get, "X-A: b\r\nX-Injected: yes", "'X-A'"},
        {http_method_get, "X-A: b\nX-Injected: yes", "'X-A'"},
        {http_method_get, "X-A: b\rX-Injected: yes", "'X-A'"},
        // A whole second request smuggled behind the first.
        {http_method_get, "X-A: b\r\n\r\nGET /hello HTTP/1.1\r\nX-Injected: yes", "'X-A'"},
        {http_method_get, "X-A\r\nX-Injected: yes: b", "'X-A\\r\\nX-Injected'"},
        {http_method_head, "X-A: b\r\nX-Injected: yes", "'X-A'"},
        {http_method_post_body, "Content-Type: text/plain\r\nX-Injected: yes", "'Content-Type'"},
        {http_method_post_form, "X-A: b\nX-Injected: yes", "'X-A'"},
        {http_method_get, "No colon at all", "'No colon at all'"},
        {http_method_get, "Bad Name: x", "'Bad Name: x'"},
        {http_method_get, ": no name", "': no name'"},
        {http_method_get, "X-A: bell\a", "'X-A: bell\\x07'"},
    };
    const char *fields[] = {"a", "1", nullptr};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // A valid line comes first, so the bad one is refused even when it is not the first
        // header.
        const char *headers[] = {"Accept: text/plain", c.line, nullptr};
        Recorder r;
        const std::string url = server_->url("/headers");
        // A method not handled below leaves started at -1, which fails the check that follows.
        int started = -1;
        switch (c.method) {
        case http_method_get: started = http_get(url.c_str(), headers, &r.request); break;
        case http_method_head: started = http_head(url.c_str(), headers, &r.request); break;
        case http_method_post_body: started = http_post_body(url.c_str(), headers, "x", 1, &r.request); break;
        case http_method_post_form: started = http_post(url.c_str(), headers, fields, &r.request); break;
        default: break;
        }
        // The refusal happens inside the call (0, done, -1) before any connection, for GET, HEAD
        // and both POST forms.
        EXPECT_EQ(started, 0);
        EXPECT_EQ(r.request.done, 1);
        EXPECT_EQ(r.request.response_code, -1);
        EXPECT_TRUE(contains(r.request.error, c.named)) << r.request.error;
        const std::vector<std::string> log = kvn_test::take_log_messages();
        EXPECT_TRUE(kvn_test::any_line_contains(log, std::string("Refusing the request: the header")));
        EXPECT_TRUE(kvn_test::any_line_contains(log, c.named));
    }
    EXPECT_EQ(http_active_count(), 0);

    // A tab inside a value is fine; and the server never saw an injected line.
    const char *fine[] = {"X-Tabbed: a\tb", nullptr};
    Recorder ok;
    ASSERT_EQ(http_get(server_->url("/headers").c_str(), fine, &ok.request), 1);
    ASSERT_TRUE(tick_until_complete({&ok}));
    EXPECT_TRUE(contains(ok.body, "[\"X-Tabbed\", \"a\\tb\"]")) << ok.body;
    Recorder count;
    ASSERT_EQ(http_get(server_->url("/injected").c_str(), nullptr, &count.request), 1);
    ASSERT_TRUE(tick_until_complete({&count}));
    EXPECT_EQ(count.body, "{\"injected\": 0}");
}

TEST_F(HttpTest, OnlyRequestsWithABodyCarryAContentType)
{
    Recorder get;
    // A GET without a body sends neither Content-Type nor Expect.
    ASSERT_EQ(http_get(server_->url("/headers").c_str(), nullptr, &get.request), 1);
    ASSERT_TRUE(tick_until_complete({&get}));
    EXPECT_EQ(get.request.response_code, 200);
    EXPECT_FALSE(contains(get.body, "Content-Type")) << get.body;
    EXPECT_FALSE(contains(get.body, "Expect")) << get.body;

    // When the caller gives a Content-Type on a GET, it is sent once and the client adds none of
    // its own.
    const char *typed[] = {"Content-Type: application/json", nullptr};  // the game's own line goes as given
    Recorder own;
    ASSERT_EQ(http_get(server_->url("/headers").c_str(), typed, &own.request), 1);
    ASSERT_TRUE(tick_until_complete({&own}));
    EXPECT_EQ(kvn_test::count_occurrences(own.body, "Content-Type"), 1u) << own.body;
}

TEST_F(HttpTest, ResponseTotalIsKnownFromTheFirstChunk)
{
    // The /hello body comes in the same read as the headers, yet the total of 11 is already known
    // on the first on_data call.
    Recorder small;  // the body comes in the same read as the headers
    ASSERT_EQ(http_get(server_->url("/hello").c_str(), nullptr, &small.request), 1);
    ASSERT_TRUE(tick_until_complete({&small}));
    EXPECT_EQ(small.first_data_total, 11);
    EXPECT_EQ(small.request.download_total, 11u);
}

TEST_F(HttpTest, BodiesPastTheLimitFailWithTheReason)
{
    struct Case {
        const char *path;
        uint64_t limit;  // the request's own; 0: the cvar's
        const char *cvar;
        int code;
    };
    // limit 0 means the request defers to the http.max_response_bytes cvar, and a cvar of "0"
    // means no limit. An announced size over the limit is refused before the body, a chunked one
    // is stopped while it comes, and a body of exactly the limit passes.
    const Case cases[] = {
        {"/sized/2000", 1000, nullptr, -1},      // announced: refused before the body
        {"/big/100000", 50000, nullptr, -1},     // chunked: stopped while it comes
        {"/endless", 1 << 20, nullptr, -1},      // a server that never stops
        {"/sized/1000", 1000, nullptr, 200},     // exactly the limit
        {"/big/10000", 0, "5000", -1},           // the cvar's limit
        {"/big/10000", 20000, "5000", 200},      // the request's own wins
        {"/big/10000", 0, "0", 200},             // 0: no limit
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit) + " cvar " + (c.cvar ? c.cvar : "-"));
        // A fresh HttpCvars per case puts the cvars back to their defaults between cases.
        HttpCvars cvars;
        if (c.cvar) {
            ASSERT_EQ(cvar_set("http.max_response_bytes", c.cvar), 1);
        }
        Recorder r;
        r.request.max_response_bytes = c.limit;
        ASSERT_EQ(http_get(server_->url(c.path).c_str(), nullptr, &r.request), 1);
        ASSERT_TRUE(tick_until_complete({&r}));
        EXPECT_EQ(r.request.response_code, c.code);
        // Failing cases either set their own limit or rely on the cvar's "5000", so that is the
        // number the reason names.
        const uint64_t limit = c.limit ? c.limit : 5000;
        if (c.code == -1) {
            // On failure nothing past the limit has been handed to on_data.
            EXPECT_LE(r.body.size(), limit);
            EXPECT_TRUE(contains(r.request.error, "the response is larger than " + std::to_string(limit) + " bytes"))
                << r.request.error;
            EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "the response is larger than"));
        } else {
            EXPECT_EQ(r.request.error[0], '\0') << r.request.error;
            EXPECT_EQ(r.body.size(), r.request.downloaded);
        }
    }
}

TEST_F(HttpTest, AServerThatStopsSendingFailsAfterTheLowSpeedTime)
{
    HttpCvars cvars;
    // /stall sends 10 bytes and then stops. With a one-second low-speed time, the request fails
    // instead of waiting forever.
    ASSERT_EQ(cvar_set("http.low_speed_seconds", "1"), 1);
    Recorder r;
    ASSERT_EQ(http_get(server_->url("/stall").c_str(), nullptr, &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.request.response_code, -1);
    // The bytes that came before the stall were still delivered.
    EXPECT_EQ(r.body, std::string(10, 'x'));
    EXPECT_TRUE(contains(r.request.error, "too slow")) << r.request.error;
}

// A certificate authority of the test's own, trusted by the client for this
// test only, and a server certificate from it per case: the one for 127.0.0.1
// is accepted, so a refusal of the others is for their name or their dates.
TEST_F(HttpTest, CertificatesForAnotherHostOrOutOfDateAreRefused)
{
    kvn_test::TempDir dir;
    const std::string d = dir.path() + "/";
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The configuration is for openssl ca, which here signs with explicit start and end dates.
    // index.txt and serial are its database, and the policy asks only for a commonName.
    dir.write("ca.cnf", "[ca]\ndefault_ca = test_ca\n[test_ca]\ndatabase = " + d + "index.txt\nnew_certs_dir = " + d +
                            "\nserial = " + d + "serial\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                            "[any]\ncommonName = supplied\n");
    dir.write("index.txt", "");
    dir.write("serial", "01\n");
    dir.write("ip.ext", "subjectAltName = IP:127.0.0.1\n");
    dir.write("name.ext", "subjectAltName = DNS:wrong.example\n");
    const std::string quiet = " >/dev/null 2>&1";
    // The authority certificate is marked CA:TRUE with keyCertSign, so the certificates it signs
    // can chain to it.
    ASSERT_EQ(kvn_test::run_shell("cd '" + d + "' && openssl req -x509 " + key + " -days 2 -subj /CN=korvane-test-ca "
                                  "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
                                  "-keyout ca.key -out ca.pem" + quiet),
              0);
    struct Case {
        const char *name;
        const char *cn;
        const char *signing;  // how the authority signs it
        int code;
        const char *reason;
    };
    const Case cases[] = {
        {"good", "127.0.0.1", "x509 -req -CA ca.pem -CAkey ca.key -days 2 -extfile ip.ext", 200, ""},
        {"other-host", "wrong.example", "x509 -req -CA ca.pem -CAkey ca.key -days 2 -extfile name.ext", -1,
         "certificate"},
        {"expired", "127.0.0.1",
         "ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -startdate 20200101000000Z "
         "-enddate 20200102000000Z -extfile ip.ext -notext",
         -1, "expired"},
        {"not-yet-valid", "127.0.0.1",
         "ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -startdate 20990101000000Z "
         "-enddate 20990102000000Z -extfile ip.ext -notext",
         -1, "not yet valid"},
    };
    // Only this authority is trusted for the loop. TearDown also clears it, so an ASSERT that ends
    // the test early does not leave it set.
    http_set_ca_file((d + "ca.pem").c_str());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        // Each case gets its own key and request, signed in the way the case names, then a server
        // that lives only for this iteration.
        ASSERT_EQ(kvn_test::run_shell("cd '" + d + "' && openssl req " + key + " -subj /CN=" + c.cn + " -keyout " +
                                      name + ".key -out " + name + ".csr" + quiet + " && openssl " + c.signing +
                                      " -in " + name + ".csr -out " + name + ".pem" + quiet),
                  0);
        Server tls({"--tls", d + name + ".pem", d + name + ".key"});
        ASSERT_GT(tls.port, 0) << tls.process->err();
        Recorder r;
        ASSERT_EQ(http_get(tls.url("/hello", "https").c_str(), nullptr, &r.request), 1);
        ASSERT_TRUE(tick_until_complete({&r}));
        EXPECT_EQ(r.request.response_code, c.code) << r.request.error;
        // The error names the reason: "certificate" for the wrong host, "expired" or "not yet
        // valid" for the dates. The empty reason of the good case matches any text.
        EXPECT_TRUE(contains(r.request.error, c.reason)) << r.request.error;
        EXPECT_EQ(r.body, c.code == 200 ? "hello world" : "");
    }
    http_set_ca_file(nullptr);
}

// Uses no server or client state, hence a plain TEST without the fixture.
TEST(NetworkAddress, ExactSizeBuffersFailRatherThanTruncate)
{
    char address[128];
    if (!network_get_local_address(address, sizeof address)) {
        GTEST_SKIP() << "this machine has no non-loopback address";
    }
    const size_t length = SDL_strlen(address);
    // The address returned does not start with "127.", so it is not a loopback address.
    EXPECT_NE(std::string(address).rfind("127.", 0), 0u);
    char exact[128];
    EXPECT_EQ(network_get_local_address(exact, length), 0);
    EXPECT_EQ(network_get_local_address(exact, 0), 0);
    EXPECT_EQ(network_get_local_address(exact, length + 1), 1);
    EXPECT_STREQ(exact, address);
}

} // namespace
