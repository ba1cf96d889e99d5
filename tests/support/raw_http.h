// Raw HTTP clients for tests of the development server: a TCP socket to a
// loopback port that sends exactly the bytes given (in as many pieces as the
// test wants) and collects whatever comes back, without blocking; a blocking
// exchange with a time-out for servers that run in another process; the parts
// of a response; and another machine on a network of the test's own (a network
// namespace joined to this one by a virtual cable) to reach a server from an
// address that is not loopback.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kvn_test {

class RawClient {
public:
    // Connects to host (a numeric address) and port, from the address source
    // when one is given (any of 127.0.0.0/8 stands for another local client);
    // connected() tells.
    explicit RawClient(int port, const char *host = "127.0.0.1", const char *source = nullptr);
    ~RawClient();
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Sends all of bytes (waiting for room if the socket is full).
    bool send(std::string_view bytes);
    // Reads what has arrived; true once the server closed (or reset) the socket.
    bool poll_closed();
    const std::string &received() const { return received_; }
    bool reset_seen() const { return reset_; }
    void close();

private:
    int fd_ = -1;
    std::string received_;
    bool closed_ = false;
    bool reset_ = false;
};

struct HttpResponse {
    int status = 0;                 // 0 when nothing parsable came back
    std::string status_line;
    std::vector<std::string> header_lines;  // "Name: value", in order
    std::string body;
    std::string raw;

    // The value of the first header of that name (any case); "" without one.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

HttpResponse parse_http_response(const std::string &raw);

// Connects, sends request, reads until the server closes or timeout_ms passed.
HttpResponse http_exchange(int port, std::string_view request, int timeout_ms = 10000,
                           const char *host = "127.0.0.1");

// "GET uri HTTP/1.0" with a Host header (and extra lines), and a POST of a body
// with its Content-Length and Content-Type.
std::string http_get_request(std::string_view uri, std::string_view extra_headers = "");
std::string http_post_request(std::string_view uri, std::string_view body,
                              std::string_view content_type = "application/json",
                              std::string_view extra_headers = "");

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_tcp_port();

// A network namespace made for this test, joined to this machine by a veth
// pair with addresses of the benchmarking range (198.18.0.0/15), a /30 per
// test process: "another machine" at peer_address() that reaches this one at
// host_address(). Needs root and iproute2; without them available() is false
// and why() says what failed. Everything is removed again on destruction.
class TestNetwork {
public:
    TestNetwork();
    ~TestNetwork();
    TestNetwork(const TestNetwork &) = delete;
    TestNetwork &operator=(const TestNetwork &) = delete;

    bool available() const { return available_; }
    const std::string &why() const { return why_; }
    const std::string &host_address() const { return host_; }
    const std::string &peer_address() const { return peer_; }
    // Runs what on a thread that joined the namespace: sockets it makes there
    // stay there, so a RawClient made inside talks from the other machine.
    void run_inside(const std::function<void()> &what) const;

private:
    bool available_ = false;
    std::string why_, name_, link_, host_, peer_;
};

} // namespace kvn_test
