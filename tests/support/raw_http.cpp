/*
 * Turns numeric IPv4 or IPv6 text into socket addresses for test clients. RawClient connects,
 * optionally bound to a source address, and only then makes the socket non-blocking. After that,
 * send loops with poll until every byte is out, and poll_closed drains whatever has arrived into
 * received_. http_exchange combines these under a deadline and hands the collected bytes to
 * parse_http_response, which splits out the status line, header lines and body. TestNetwork
 * creates a network namespace and a veth pair through run_shell and deletes them on destruction.
 */
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sched.h>

#include <chrono>
#include <thread>

#include "support/fs_fixture.h"

namespace kvn_test {

namespace {

// A numeric address and port as a socket address; 0 when the text is no address.
socklen_t socket_address(const char *host, int port, sockaddr_storage *address)
{
    *address = sockaddr_storage{};
    // IPv4 is tried first. sockaddr_storage has room and alignment for either form, and the
    // returned length is what bind and connect take.
    auto *v4 = reinterpret_cast<sockaddr_in *>(address);
    if (inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        return sizeof(sockaddr_in);
    }
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(address);
    if (inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        return sizeof(sockaddr_in6);
    }
    // Host names such as "localhost" give 0, because no name lookup is done.
    return 0;
}

} // namespace

RawClient::RawClient(int port, const char *host, const char *source)
{
    sockaddr_storage address{};
    const socklen_t length = socket_address(host, port, &address);
    // Every failure leaves fd_ at -1, which connected() reports; no reason is kept.
    if (length == 0) return;
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_storage from{};
    const socklen_t from_length = source ? socket_address(source, 0, &from) : 0;
    // An unparsable source or a failed bind closes the socket and leaves the client unconnected.
    // Port 0 lets the kernel choose the source port.
    if (source && (from_length == 0 || bind(fd, reinterpret_cast<sockaddr *>(&from), from_length) != 0)) {
        ::close(fd);
        return;
    }
    // connect runs while the socket still blocks, so the constructor returns only once the
    // connection is made or has failed.
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        ::close(fd);
        return;
    }
    // Non-blocking mode is what lets poll_closed return false at once when no data is waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    fd_ = fd;
}

RawClient::~RawClient()
{
    close();
}

void RawClient::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool RawClient::send(std::string_view bytes)
{
    // The ten-second limit stops the loop if the server stops reading.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!bytes.empty() && fd_ >= 0) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE,
        // which would end the test process.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<size_t>(sent));
            continue;
        }
        // Only a full socket or an interrupt is retried, after waiting up to 10 ms for room; any
        // other error gives up.
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    return bytes.empty();
}

bool RawClient::poll_closed()
{
    // Once closed, no more reads are made; bytes already in received_ stay available.
    if (closed_ || fd_ < 0) return true;
    char chunk[65536];
    // The loop reads until recv would block, so each call takes everything queued. A return of 0
    // means the peer closed in order.
    for (;;) {
        const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
        if (got > 0) {
            received_.append(chunk, static_cast<size_t>(got));
            continue;
        }
        if (got == 0) {
            closed_ = true;
            return true;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        // Only ECONNRESET marks a reset; any other error still counts as closed.
        reset_ = errno == ECONNRESET;
        closed_ = true;
        return true;
    }
}

std::string HttpResponse::header(std::string_view name) const
{
    for (const std::string &line : header_lines) {
        // A match needs a colon right after the name and a case-insensitive name prefix. For
        // example, "content-length: 12" matches "Content-Length" and yields "12", but
        // "Content-Length-X: 1" does not match. Leading spaces are skipped; trailing text is kept.
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.data(), name.data(), name.size()) == 0) {
            size_t start = name.size() + 1;
            while (start < line.size() && line[start] == ' ') start++;
            return line.substr(start);
        }
    }
    return "";
}

bool HttpResponse::has_header(std::string_view name) const
{
    for (const std::string &line : header_lines) {
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.data(), name.data(), name.size()) == 0) {
            return true;
        }
    }
    return false;
}

HttpResponse parse_http_response(const std::string &raw)
{
    HttpResponse response;
    response.raw = raw;
    const size_t head_end = raw.find("\r\n\r\n");
    // Without the blank line that ends the head, only raw is filled and status stays 0.
    if (head_end == std::string::npos) return response;
    std::string head = raw.substr(0, head_end);
    response.body = raw.substr(head_end + 4);
    size_t start = 0;
    bool first = true;
    // The <= lets a final line without CRLF still be read; start then passes head.size() and the
    // loop ends.
    while (start <= head.size()) {
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(start, end - start);
        if (first) {
            response.status_line = line;
            // atoi starts at index 9, so "HTTP/1.1 200 OK" gives 200. A status line of 12
            // characters or fewer leaves status at 0.
            if (line.size() > 12 && line.compare(0, 5, "HTTP/") == 0) response.status = std::atoi(line.c_str() + 9);
            first = false;
        } else {
            response.header_lines.push_back(line);
        }
        start = end + 2;
    }
    return response;
}

HttpResponse http_exchange(int port, std::string_view request, int timeout_ms, const char *host)
{
    RawClient client(port, host);
    if (!client.connected() || !client.send(request)) return HttpResponse{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Each pass drains what has arrived, then waits up to 20 ms for more. The bytes gathered are
    // parsed whether the server closed or the deadline passed.
    while (!client.poll_closed() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{client.fd(), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    return parse_http_response(client.received());
}

std::string http_get_request(std::string_view uri, std::string_view extra_headers)
{
    // extra_headers must end each of its lines with CRLF itself; the final CRLF closes the head.
    return "GET " + std::string(uri) + " HTTP/1.0\r\nHost: localhost\r\n" + std::string(extra_headers) + "\r\n";
}

std::string http_post_request(std::string_view uri, std::string_view body, std::string_view content_type,
                              std::string_view extra_headers)
{
    std::string request = "POST " + std::string(uri) + " HTTP/1.0\r\nHost: localhost\r\n";
    if (!content_type.empty()) request += "Content-Type: " + std::string(content_type) + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra_headers) + "\r\n";
    request += body;
    return request;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed again, so another process may take the port before the test does. The result is 0 on
// failure.
int free_tcp_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

TestNetwork::TestNetwork()
{
    if (geteuid() != 0) {
        why_ = "network namespaces need root";
        return;
    }
    if (run_shell("command -v ip >/dev/null 2>&1") != 0) {
        why_ = "the ip command (iproute2) is missing";
        return;
    }
    const unsigned pid = static_cast<unsigned>(getpid());
    const unsigned base = (pid % 32768u) * 4u;  // a /30 of 198.18.0.0/15 per process
    const std::string prefix = "198." + std::to_string(18 + base / 65536) + "." + std::to_string(base / 256 % 256) + ".";
    host_ = prefix + std::to_string(base % 256 + 1);
    peer_ = prefix + std::to_string(base % 256 + 2);
    name_ = "kvntest" + std::to_string(pid);
    link_ = "kvn" + std::to_string(pid);
    const std::string inside = "ip netns exec " + name_ + " ";
    // The peer end is moved into the namespace before it is addressed from inside. The first
    // failing step stops set-up with why_ set, and because name_ and link_ are already set, the
    // destructor still removes what was made.
    const std::string steps[] = {
        "ip netns add " + name_,
        "ip link add " + link_ + "h type veth peer name " + link_ + "p",
        "ip link set " + link_ + "p netns " + name_,
        "ip addr add " + host_ + "/30 dev " + link_ + "h",
        "ip link set " + link_ + "h up",
        inside + "ip addr add " + peer_ + "/30 dev " + link_ + "p",
        inside + "ip link set " + link_ + "p up",
        inside + "ip link set lo up",
    };
    for (const std::string &step : steps) {
        if (run_shell(step + " >/dev/null 2>&1") != 0) {
            why_ = "'" + step + "' failed (network namespaces may not be permitted here)";
            return;
        }
    }
    available_ = true;
}

TestNetwork::~TestNetwork()
{
    // Deleting the host end removes the whole veth pair. Failures are ignored because set-up may
    // have stopped before the link or namespace existed.
    if (!link_.empty()) run_shell("ip link del " + link_ + "h >/dev/null 2>&1");
    if (!name_.empty()) run_shell("ip netns del " + name_ + " >/dev/null 2>&1");
}

void TestNetwork::run_inside(const std::function<void()> &what) const
{
    // setns changes only the calling thread's network namespace, so a separate, immediately joined
    // thread leaves the test's own thread where it was. ip netns add puts the namespace file under
    // /var/run/netns.
    std::thread joined([&] {
        const int ns = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
        if (ns >= 0) ::close(ns);
        if (entered) what();  // otherwise nothing runs: the test sees no connection
    });
    joined.join();
}

} // namespace kvn_test
