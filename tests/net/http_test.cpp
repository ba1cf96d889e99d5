// The HTTP client against a real server on 127.0.0.1 that the test starts
// (tests/net/http_test_server.py, port chosen by the system): what each method
// sends and what comes back, in which order, redirects, large and slow bodies,
// cancelling, failures (closed port, refused schemes, a self-signed certificate,
// no libcurl) and shutdown with requests running.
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

const std::string server_script = std::string(KORVANE_SOURCE_DIR) + "/tests/net/http_test_server.py";

// A server process and the port it printed.
struct Server {
    std::unique_ptr<kvn_test::Process> process;
    int port = 0;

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
            if (at != std::string::npos) port = std::stoi(out.substr(at + 5));
        }
    }

    std::string url(const std::string &path, const char *scheme = "http") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
    }
};

struct Event {
    std::string kind;  // "header", "data", "complete"
    std::string a, b;
    int code = 0;
};

// A request record with callbacks that write down everything they hear.
struct Recorder {
    http_request request{};
    std::vector<Event> events;
    std::string body;
    int data_calls = 0;
    int abort_after_chunks = -1;  // on_data answers 0 on this chunk (1-based)
    uint64_t largest_download_total_seen = 0;

    Recorder()
    {
        request.owner = this;
        request.on_header = [](http_request *r) {
            auto *self = static_cast<Recorder *>(r->owner);
            self->events.push_back({"header", std::string(r->header_name, r->header_name_length),
                                    std::string(r->data, r->data_length), r->response_code});
            return 1;
        };
        request.on_data = [](http_request *r) {
            auto *self = static_cast<Recorder *>(r->owner);
            self->data_calls++;
            self->body.append(r->data, r->data_length);
            self->events.push_back({"data", std::to_string(r->data_length), "", r->response_code});
            if (r->download_total > self->largest_download_total_seen) {
                self->largest_download_total_seen = r->download_total;
            }
            return self->data_calls == self->abort_after_chunks ? 0 : 1;
        };
        request.on_complete = [](http_request *r) {
            auto *self = static_cast<Recorder *>(r->owner);
            self->events.push_back({"complete", "", "", r->response_code});
        };
    }

    int completions() const
    {
        int n = 0;
        for (const Event &e : events) n += e.kind == "complete";
        return n;
    }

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
        ASSERT_GT(server_->port, 0) << "the test server did not start: " << server_->process->err();
        ASSERT_TRUE(threadstream_init());
        kvn_test::take_log_messages();
    }

    void TearDown() override
    {
        http_quit();
        http_set_library_name(nullptr);
        threadstream_quit();
        kvn_test::take_log_messages();
    }

    static Server *server_;
};

Server *HttpTest::server_ = nullptr;

TEST_F(HttpTest, GetDeliversCodeHeadersThenBodyThenCompletionOnce)
{
    Recorder r;
    ASSERT_EQ(http_get(server_->url("/hello").c_str(), nullptr, &r.request), 1);
    EXPECT_EQ(r.request.done, 0);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.request.response_code, 200);
    EXPECT_EQ(r.request.done, 1);
    EXPECT_EQ(r.body, "hello world");
    EXPECT_EQ(r.request.downloaded, 11u);
    EXPECT_EQ(r.header("X-Test"), "yes");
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

    tick_for(50);
    EXPECT_EQ(r.completions(), 1) << "nothing is delivered after completion";
    EXPECT_EQ(r.request.data, nullptr);
    EXPECT_EQ(r.request.header_name, nullptr);
}

TEST_F(HttpTest, HeadGetsTheHeadersWithoutABody)
{
    Recorder r;
    ASSERT_EQ(http_head(server_->url("/hello").c_str(), nullptr, &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.request.response_code, 200);
    EXPECT_EQ(r.header("X-Test"), "yes");
    EXPECT_EQ(r.header("Content-Length"), "11");
    EXPECT_EQ(r.data_calls, 0);
}

TEST_F(HttpTest, FormPostFieldsAreReadByTheServersOwnParser)
{
    const char *fields[] = {"name", "Ann Lee", "odd", "a&b=c+d%", "utf8", "\xc3\xbc", "empty", "", nullptr};
    Recorder r;
    ASSERT_EQ(http_post(server_->url("/form").c_str(), nullptr, fields, &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.request.response_code, 200);
    EXPECT_EQ(r.body, "{\"type\": \"application/x-www-form-urlencoded\", \"fields\": [[\"name\", \"Ann Lee\"], "
                      "[\"odd\", \"a&b=c+d%\"], [\"utf8\", \"\\u00fc\"], [\"empty\", \"\"]]}");
    EXPECT_EQ(r.request.uploaded, r.request.upload_total);
    EXPECT_GT(r.request.uploaded, 0u);
}

TEST_F(HttpTest, PostBodySendsTheExactBytesWithTheCallersContentType)
{
    const std::string body("a\0b\xff", 4);
    Recorder r;
    ASSERT_EQ(http_post_body(server_->url("/echo").c_str(), nullptr, body.data(), body.size(), &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.body, "{\"type\": \"application/octet-stream\", \"length\": 4, \"body\": \"a\\u0000b\\ufffd\"}");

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
    for (int i = 0; i < 100000; i++) {
        contents.push_back(static_cast<char>(i % 253));
        sum += static_cast<unsigned char>(contents.back());
    }
    dir.write("saves/upload.bin", contents);
    kvn_test::PhysfsSession physfs({dir.path()});
    ASSERT_TRUE(physfs.ok()) << physfs.error();

    Recorder r;
    ASSERT_EQ(http_put(server_->url("/put").c_str(), nullptr, "saves/upload.bin", &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.body, "{\"length\": 100000, \"sum\": " + std::to_string(sum) + ", \"type\": \"application/octet-stream\"}");
    EXPECT_EQ(r.request.uploaded, 100000u);
    EXPECT_EQ(r.request.upload_total, 100000u);

    Recorder missing;
    EXPECT_EQ(http_put(server_->url("/put").c_str(), nullptr, "saves/none.bin", &missing.request), 0);
    EXPECT_EQ(missing.request.done, 1);
    EXPECT_EQ(missing.request.response_code, -1);
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "Failed to open 'saves/none.bin' for read"));
    EXPECT_EQ(http_active_count(), 0);
}

TEST_F(HttpTest, RedirectsDeliverOnlyTheFinalResponse)
{
    Recorder r;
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
    ASSERT_EQ(http_get(server_->url("/not-modified").c_str(), nullptr, &final_304.request), 1);
    ASSERT_TRUE(tick_until_complete({&final_304}));
    EXPECT_EQ(final_304.request.response_code, 304);
    EXPECT_EQ(final_304.header("ETag"), "\"v1\"");

    // Redirects never lead away from http and https.
    Recorder to_file;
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
    for (size_t i = 0; i < size; i++) wrong += static_cast<unsigned char>(r.body[i]) != i % 251;
    EXPECT_EQ(wrong, 0u);
}

TEST_F(HttpTest, OnDataAnsweringZeroCancelsWithMinusOne)
{
    Recorder r;
    r.abort_after_chunks = 1;
    Recorder other;  // a request running beside it is not disturbed
    ASSERT_EQ(http_get(server_->url("/big/1048576").c_str(), nullptr, &r.request), 1);
    ASSERT_EQ(http_get(server_->url("/hello").c_str(), nullptr, &other.request), 1);
    ASSERT_TRUE(tick_until_complete({&r, &other}));
    EXPECT_EQ(r.request.response_code, -1);
    EXPECT_EQ(r.data_calls, 1) << "later chunks are not delivered";
    EXPECT_EQ(r.completions(), 1);
    EXPECT_EQ(r.events.back().kind, "complete");
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "Callback requested abort!"));
    EXPECT_EQ(other.request.response_code, 200);
    EXPECT_EQ(other.body, "hello world");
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
    ASSERT_EQ(http_get(url.c_str(), nullptr, &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.request.response_code, -1);
    EXPECT_EQ(r.completions(), 1);
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "Request failed: "));
}

TEST_F(HttpTest, OnlyHttpAndHttpsUrlsStart)
{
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
    EXPECT_EQ(http_get(nullptr, nullptr, &null_url.request), 0);
    EXPECT_EQ(null_url.request.response_code, -1);
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "Bogus URL requested."));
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
    EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "certificate"));
}

TEST_F(HttpTest, WithoutLibcurlEveryRequestFailsAndTheNextLoadTriesAgain)
{
    http_quit();
    http_set_library_name("libcurl-not-installed.so.4");
    for (int i = 0; i < 2; i++) {
        Recorder r;
        EXPECT_EQ(http_get(server_->url("/hello").c_str(), nullptr, &r.request), 0);
        EXPECT_EQ(r.request.done, 1);
        EXPECT_EQ(r.request.response_code, -1);
        EXPECT_TRUE(kvn_test::any_line_contains(kvn_test::take_log_messages(), "Loading library 'libcurl-not-installed.so.4' failed"));
    }
    http_tick();  // nothing to do, nothing breaks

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
    tick_for(100);
    http_forget(&forgotten->request);
    forgotten.reset();  // freed: the client must never touch it again (ASan would say)
    EXPECT_EQ(http_active_count(), 1);
    tick_for(100);

    const size_t events_before_quit = kept->events.size();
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
    http_quit();  // the user agent is made on the first request after a start
    Recorder r;
    ASSERT_EQ(http_get(server_->url("/agent").c_str(), nullptr, &r.request), 1);
    ASSERT_TRUE(tick_until_complete({&r}));
    EXPECT_EQ(r.body, std::string("Korvane-dev-agent-game/1.2 (") + SDL_GetPlatform() + ")");
    http_quit();
    cvar_quit();
}

TEST(NetworkAddress, ExactSizeBuffersFailRatherThanTruncate)
{
    char address[128];
    if (!network_get_local_address(address, sizeof address)) {
        GTEST_SKIP() << "this machine has no non-loopback address";
    }
    const size_t length = SDL_strlen(address);
    EXPECT_NE(std::string(address).rfind("127.", 0), 0u);
    char exact[128];
    EXPECT_EQ(network_get_local_address(exact, length), 0);
    EXPECT_EQ(network_get_local_address(exact, 0), 0);
    EXPECT_EQ(network_get_local_address(exact, length + 1), 1);
    EXPECT_STREQ(exact, address);
}

} // namespace
