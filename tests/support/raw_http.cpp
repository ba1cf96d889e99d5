#include "support/raw_http.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace kvn_test {

RawClient::RawClient(int port, const char *host)
{
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_INET;
    if (inet_pton(AF_INET, host, &reinterpret_cast<sockaddr_in *>(&address)->sin_addr) == 1) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host, &reinterpret_cast<sockaddr_in6 *>(&address)->sin6_addr) == 1) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        family = AF_INET6;
        length = sizeof(sockaddr_in6);
    } else {
        return;
    }
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        ::close(fd);
        return;
    }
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!bytes.empty() && fd_ >= 0) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<size_t>(sent));
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    return bytes.empty();
}

bool RawClient::poll_closed()
{
    if (closed_ || fd_ < 0) return true;
    char chunk[65536];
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
        reset_ = errno == ECONNRESET;
        closed_ = true;
        return true;
    }
}

std::string HttpResponse::header(std::string_view name) const
{
    for (const std::string &line : header_lines) {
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
    if (head_end == std::string::npos) return response;
    std::string head = raw.substr(0, head_end);
    response.body = raw.substr(head_end + 4);
    size_t start = 0;
    bool first = true;
    while (start <= head.size()) {
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(start, end - start);
        if (first) {
            response.status_line = line;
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
    while (!client.poll_closed() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{client.fd(), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    return parse_http_response(client.received());
}

std::string http_get_request(std::string_view uri, std::string_view extra_headers)
{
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

} // namespace kvn_test
