/*
 * Runs a small non-blocking HTTP/1.0 development server, driven by the caller's ticks.
 * httpserver_tick polls the listeners and connections once, accepts newcomers within per-peer and
 * total limits, reads each request until its head and Content-Length body are in, and refuses one
 * whose Host or Origin is not this machine. It returns the completed requests as a list; each
 * stays with its waiting connection until httpserver_respond builds the response into the
 * connection's buffer. Later ticks send what remains, close the socket and free the record.
 * httpserver_init comes first, and httpserver_quit answers what is left and resets the state.
 */
#include "net/httpserver.h"

#include <SDL.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/version.h"
#include "common/clock.h"
#include "config/cvar.h"
#include "log/log.h"
#include "net/httpserver_names.h"

// A connection only moves forward through these states. Any state before closing can jump to
// closing on an error or a timeout, and a request refused while reading goes straight to writing.
enum class connection_state : int32_t {
    reading_head = 0,
    reading_body = 1,
    waiting = 2,   // complete; the script has the request
    writing = 3,
    closing = 4,
    closed = 5,    // freed on the next pass
};

struct httpserver_connection {
    int socket;
    connection_state state;
    // buffer holds the request while reading, with one spare byte for the terminator that
    // build_request writes, and the whole response while writing. capacity is its allocated size.
    char *buffer;
    uint32_t capacity;
    uint32_t used;             // bytes read; while writing, bytes written
    // The size of the response in buffer; used counts how many of its bytes were sent.
    uint32_t response_length;
    // find_head_end resumes from here, so each byte is scanned about once, however small the reads
    // are.
    uint32_t scanned;          // where the search for the end of the head goes on
    // The bytes of the head up to and including its blank line, set by find_head_end.
    uint32_t head_length;
    uint32_t expected;         // head and body
    // The header lines after the request line, as counted by build_request.
    uint32_t header_lines;
    uint64_t deadline;         // SDL_GetTicks64; renewed whenever data moves
    uint64_t request_deadline; // the whole request (head and body) must be in by then
    uint64_t serial;           // order of acceptance: the oldest is the lowest
    // Set for HEAD requests: the response keeps its Content-Length but sends no body.
    bool head_method;
    bool ready;                // this pass's poll saw the socket ready (or it is new)
    // This socket's index in the current pass's poll list, or -1 when it was not polled.
    int poll_index;
    // The client's numeric address, with IPv4-mapped IPv6 shown as plain IPv4. The per-peer limit
    // compares these texts.
    char peer[64];
    httpserver_request *request;  // while waiting
    // The next record in server.connections; new connections go to the front.
    httpserver_connection *next;
};

namespace {

constexpr const char *subsystem = "HTTPServer";
// The head buffer grows in steps of this many bytes.
constexpr uint32_t buffer_step = 1024;
// A browser opens several connections at once and load tools dozens: a short
// queue would make them wait for SYN retransmissions of a second or more.
constexpr int listen_backlog = 64;
// Accepts per listener and tick: enough for bursts, bounded so a flood of
// connections cannot take a whole tick.
constexpr int accepts_per_tick = 16;
// httpserver_quit keeps ticking for at most this long to answer and flush open connections,
// sleeping quit_step_ms between passes.
constexpr uint64_t quit_grace_ms = 300;
constexpr uint32_t quit_step_ms = 10;

// The cvars' variables; the defaults hold until they are registered. They
// outlive a stop of the server.
struct server_settings {
    uint32_t request_timeout_ms = httpserver_request_timeout_ms;
    uint32_t max_connections = httpserver_max_connections;
    uint32_t max_connections_per_peer = httpserver_max_connections_per_peer;
};

server_settings settings;

// The whole running server, which httpserver_quit resets to these values except stall_ms.
// listeners[0] is the main listener (loopback IPv4, or every interface) and listeners[1] the ::1
// one in loopback mode; -1 means closed. The *_count fields are the counters handed to log_limited
// for each kind of warning.
struct server_state {
    int listeners[2] = {-1, -1};
    int port = 0;
    bool listen_all = false;
    httpserver_connection *connections = nullptr;
    int connection_count = 0;
    uint64_t next_serial = 0;
    uint32_t accept_error_count = 0;
    uint32_t full_count = 0;
    uint32_t refused_count = 0;
    uint32_t late_count = 0;
    // How long a connection may go without moving a byte before it is dropped. It is set by
    // httpserver_set_stall_ms, not by a cvar.
    uint32_t stall_ms = httpserver_stall_ms;
    std::vector<pollfd> poll_fds;  // kept, so a steady state allocates nothing
};

server_state server;

const char *error_text(int error)
{
    return strerror(error);
}

// --- Listening ---

int open_listener(const char *host, int port, int family, bool v6only)
{
    char service[16];
    SDL_snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST keeps a given host from causing a name lookup. With no host, AI_PASSIVE
    // yields the family's wildcard address.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | (host ? AI_NUMERICHOST : 0);
    addrinfo *addresses = nullptr;
    const int found = getaddrinfo(host, service, &hints, &addresses);
    if (found != 0) {
        log_error(subsystem, "getaddrinfo() failed to find where we should bind! (%s)", gai_strerror(found));
        return -1;
    }
    int listener = -1;
    // Tries each address found until one socket binds and listens. After a success, the continue
    // ends the loop through listener >= 0, and every failing socket is closed below.
    for (addrinfo *a = addresses; a && listener < 0; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            log_error(subsystem, "socket() didn't create a listen socket! Will try other options! (%s)",
                      error_text(errno));
            continue;
        }
        const int on = 1;
        // v6only is applied to IPv6 sockets only. Off, it lets a wildcard IPv6 listener take IPv4
        // clients too, as mapped addresses.
        const int v6only_value = v6only ? 1 : 0;
        // SO_REUSEADDR lets a restarted server bind the port again while old connections on it
        // linger in TIME_WAIT.
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            log_error(subsystem, "Failed to setsockopt(SO_REUSEADDR) the listen socket! Will try other options! (%s)",
                      error_text(errno));
        } else if (a->ai_family == AF_INET6 &&
                   setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only_value, sizeof v6only_value) != 0) {
            log_error(subsystem, "Failed to setsockopt(IPV6_V6ONLY, %d) the listen socket! Will try other options! (%s)",
                      v6only_value, error_text(errno));
        } else if (bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
            log_error(subsystem, "Failed to bind() the listen socket! Will try other options! (%s)", error_text(errno));
        } else if (listen(fd, listen_backlog) != 0) {
            log_error(subsystem, "Failed to listen() on the listen socket! Will try other options! (%s)",
                      error_text(errno));
        } else {
            listener = fd;
            continue;
        }
        close(fd);
    }
    freeaddrinfo(addresses);
    return listener;
}

int bound_port(int listener)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Reads back the port the kernel chose when 0 was asked for; returns 0 when the address cannot
    // be read.
    if (getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
}

void close_listeners()
{
    for (int &listener : server.listeners) {
        if (listener >= 0) {
            close(listener);
            listener = -1;
        }
    }
}

// --- Connections ---

void peer_name(const sockaddr_storage &address, socklen_t length, char *out, size_t size)
{
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&address), length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        SDL_strlcpy(out, "???", size);
        return;
    }
    // IPv4 clients of a dual-stack listener appear as ::ffff:a.b.c.d. The prefix is cut so that
    // one address counts as one peer, whichever listener it came through.
    const char *name = SDL_strncmp(host, "::ffff:", 7) == 0 ? host + 7 : host;
    SDL_strlcpy(out, name, size);
}

// The record of a new connection, at the head of the list; closes fd on failure.
bool add_connection(int fd, const char *name)
{
    // calloc zeroes every field, so buffer starts null, capacity and used start at 0, and request
    // starts null.
    auto *c = static_cast<httpserver_connection *>(SDL_calloc(1, sizeof(httpserver_connection)));
    if (!c) {
        log_error(subsystem, "out of memory setting up new connection for %s", name);
        close(fd);
        return false;
    }
    const uint64_t now = SDL_GetTicks64();
    c->socket = fd;
    c->state = connection_state::reading_head;
    c->ready = true;  // its request may have come with it
    c->poll_index = -1;
    c->deadline = now + server.stall_ms;
    // A request_deadline of UINT64_MAX never passes: request_timeout_ms 0 means no limit.
    c->request_deadline = settings.request_timeout_ms ? now + settings.request_timeout_ms : UINT64_MAX;
    // Serials only grow, so make_room finds a peer's oldest unfinished connection by the lowest
    // serial.
    c->serial = server.next_serial++;
    SDL_strlcpy(c->peer, name, sizeof c->peer);
    c->next = server.connections;
    server.connections = c;
    server.connection_count++;
    return true;
}

// Errors after which accepting works again later; anything else means the
// listening socket itself is broken.
bool accept_error_is_transient(int error)
{
    // These errors mean the descriptor or the call itself is wrong. Errors such as EMFILE or
    // ECONNABORTED are not listed, so they count as transient.
    return error != EBADF && error != EINVAL && error != ENOTSOCK && error != EFAULT && error != EOPNOTSUPP;
}

bool unfinished(const httpserver_connection *c)
{
    // A connection still sending its request; make_room drops only these.
    return c->state == connection_state::reading_head || c->state == connection_state::reading_body;
}

bool live(const httpserver_connection *c)
{
    // Connections already closing or closed no longer hold a slot in make_room's counts.
    return c->state != connection_state::closing && c->state != connection_state::closed;
}

// The open connections of each peer, and the oldest of them still sending its
// request.
struct peer_share {
    int count = 0;
    httpserver_connection *oldest_unfinished = nullptr;
};

// Counts c for its peer and keeps that peer's unfinished connection with the lowest serial.
void count_connection(peer_share &share, httpserver_connection *c)
{
    share.count++;
    if (unfinished(c) && (!share.oldest_unfinished || c->serial < share.oldest_unfinished->serial)) {
        share.oldest_unfinished = c;
    }
}

// Room for a new connection from peer. Slow clients must not lock others out:
// a peer past its share gives up its own oldest connection that is still
// sending its request, and a full server takes that from the peer holding the
// most connections. A request already received is never dropped. False when
// nothing can give way: the newcomer is refused.
bool make_room(const char *peer)
{
    peer_share mine;
    int total = 0;
    for (httpserver_connection *c = server.connections; c; c = c->next) {
        if (!live(c)) continue;
        total++;
        if (SDL_strcmp(c->peer, peer) == 0) count_connection(mine, c);
    }
    // Example: with devserver.max_connections_per_peer at 4 and a peer holding 4 live connections,
    // two still reading (serials 7 and 9), the one with serial 7 is set closing and the newcomer
    // is admitted. If all 4 had sent their requests, the newcomer would be refused. The dropped
    // connection frees the slot the newcomer takes, so the total does not grow.
    if (settings.max_connections_per_peer && mine.count >= static_cast<int>(settings.max_connections_per_peer)) {
        if (!mine.oldest_unfinished) {
            log_limited(&server.refused_count, subsystem, log_level_warn,
                        "Refused a connection from %s: it has %d open, all with their requests sent "
                        "(devserver.max_connections_per_peer is %u).",
                        peer, mine.count, settings.max_connections_per_peer);
            return false;
        }
        log_limited(&server.full_count, subsystem, log_level_warn,
                    "%s has %d connections open (devserver.max_connections_per_peer is %u): dropped its oldest "
                    "unfinished request to make room.",
                    peer, mine.count, settings.max_connections_per_peer);
        mine.oldest_unfinished->state = connection_state::closing;
        return true;
    }
    // Below the total limit nothing needs to give way; a limit of 0 is treated as 1.
    if (total < static_cast<int>(SDL_max(settings.max_connections, 1u))) {
        return true;
    }
    // The keys are views into each connection's peer text, which stays in place for the whole
    // function.
    std::unordered_map<std::string_view, peer_share> shares;
    for (httpserver_connection *c = server.connections; c; c = c->next) {
        if (live(c)) count_connection(shares[c->peer], c);
    }
    const peer_share *busiest = nullptr;
    std::string_view busiest_peer;
    for (const auto &[name, share] : shares) {
        // Only peers with an unfinished connection can give one up. Among them, the one holding
        // the most connections is chosen; ties go to whichever the map yields first.
        if (share.oldest_unfinished && (!busiest || share.count > busiest->count)) {
            busiest = &share;
            busiest_peer = name;
        }
    }
    if (!busiest) {
        log_limited(&server.refused_count, subsystem, log_level_warn,
                    "Refused a connection from %s: %d connections are open, all with their requests sent "
                    "(devserver.max_connections is %u).",
                    peer, total, settings.max_connections);
        return false;
    }
    log_limited(&server.full_count, subsystem, log_level_warn,
                "%d connections are open (devserver.max_connections is %u): dropped the oldest unfinished request "
                "of %.*s, which has %d, to make room for %s.",
                total, settings.max_connections, static_cast<int>(busiest_peer.size()), busiest_peer.data(),
                busiest->count, peer);
    busiest->oldest_unfinished->state = connection_state::closing;
    return true;
}

void accept_connections(int &listener)
{
    // At most accepts_per_tick connections per listener and pass; any more wait in the backlog for
    // the next tick.
    for (int i = 0; i < accepts_per_tick; i++) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = accept4(listener, reinterpret_cast<sockaddr *>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            // An empty accept queue ends this pass.
            if (error == EAGAIN || error == EWOULDBLOCK) {
                return;
            }
            if (accept_error_is_transient(error)) {
                // Out of descriptors or a client that gave up: the listener still works.
                log_limited(&server.accept_error_count, subsystem, log_level_warn,
                            "accept() failed (%s); trying again next tick.", error_text(error));
                return;
            }
            log_error(subsystem, "Error in accept()!! Closing listen socket. No more HTTP requests! (%s)",
                      error_text(error));
            // listener is the server's own slot, taken by reference, so setting it to -1 here
            // stops later ticks from polling or accepting on it.
            close(listener);
            listener = -1;
            return;
        }
        char name[64];
        peer_name(address, length, name, sizeof name);
        log_debug(subsystem, "New HTTP connection from %s!", name);
        // make_room may set another connection closing; the tick loop closes it in this same pass.
        if (!make_room(name)) {
            close(fd);
            continue;
        }
        // If the connection cannot be recorded, add_connection closes fd itself.
        add_connection(fd, name);
    }
}

bool reserve(httpserver_connection *c, uint32_t capacity)
{
    // Grows to exactly the capacity asked for and never shrinks. On failure, the old buffer and
    // capacity stay.
    if (c->capacity >= capacity) {
        return true;
    }
    auto *grown = static_cast<char *>(SDL_realloc(c->buffer, capacity));
    if (!grown) {
        return false;
    }
    c->buffer = grown;
    c->capacity = capacity;
    return true;
}

bool deadline_passed(const httpserver_connection *c)
{
    // Checks the stall deadline only; httpserver_tick checks the whole-request deadline.
    return SDL_GetTicks64() > c->deadline;
}

void renew_deadline(httpserver_connection *c)
{
    c->deadline = SDL_GetTicks64() + server.stall_ms;
}

// What a failed send or recv means for the connection: try again at once
// (interrupted), come back next tick (nothing ready yet; dropped once it has
// stalled past its deadline), or drop it (any other error).
bool socket_error_retries(httpserver_connection *c, const char *direction)
{
    // Returns true only for EINTR, where the caller retries at once. EAGAIN returns false and
    // leaves the state as it was, unless the stall deadline has passed.
    const int error = errno;
    if (error == EINTR) {
        return true;
    }
    if (error == EAGAIN || error == EWOULDBLOCK) {
        if (deadline_passed(c)) {
            log_info(subsystem, "%s appears to have stalled out, dropping.", c->peer);
            c->state = connection_state::closing;
        }
        return false;
    }
    log_info(subsystem, "%s socket %s error (%s), dropping.", c->peer, direction, error_text(error));
    c->state = connection_state::closing;
    return false;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && SDL_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Spaces and tabs go from both ends, and a carriage return from the end, since content_length's
// lines still carry one.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// --- Responses ---

void try_close(httpserver_connection *c)
{
    // If close reports EAGAIN, the state stays closing and the next pass tries again.
    if (close(c->socket) != 0 && errno == EAGAIN) {
        return;
    }
    // Linux frees the descriptor whatever close reports, so the record is done.
    log_spam(subsystem, "Socket closed for %s.", c->peer);
    c->socket = -1;
    c->state = connection_state::closed;
}

void send_response(httpserver_connection *c)
{
    while (c->used < c->response_length) {
        // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE; the error then drops
        // the connection instead.
        const ssize_t sent = send(c->socket, c->buffer + c->used, c->response_length - c->used, MSG_NOSIGNAL);
        if (sent < 0) {
            if (socket_error_retries(c, "write")) {
                continue;
            }
            return;
        }
        // used counts the response bytes sent, so after EAGAIN the next tick resumes from there.
        c->used += static_cast<uint32_t>(sent);
        renew_deadline(c);
        log_spam(subsystem, "Wrote %d more bytes to %s.", static_cast<int>(sent), c->peer);
    }
    log_spam(subsystem, "We've written the whole response to %s! Moving to close.", c->peer);
    // Everything is sent. With HTTP/1.0 and Connection: close, closing the socket ends the
    // exchange.
    c->state = connection_state::closing;
}

// Puts the response into the connection's buffer and starts sending it.
void start_response(httpserver_connection *c, int code, std::span<const std::string_view> headers, const char *body,
                    size_t body_length)
{
    // A code outside three digits would break the status line, so 42 or 1200 becomes 500.
    if (code < 100 || code > 999) {
        log_warn(subsystem, "A response to %s had the status code %d; sending 500 instead.", c->peer, code);
        code = 500;
    }
    // UINT32_MAX / 2 leaves room for the head within the connection's 32-bit buffer sizes.
    if (body_length > UINT32_MAX / 2) {
        log_error(subsystem, "A response of %zu bytes is too large to send to %s.", body_length, c->peer);
        c->state = connection_state::closing;
        return;
    }
    bool has_type = false;
    for (std::string_view line : headers) {
        has_type = has_type || starts_with_nocase(line, "Content-Type:");
    }
    std::string head;
    head.reserve(256);
    // The reason phrase is one of two texts, chosen by whether the code is below 400. For example,
    // 404 gives 'HTTP/1.0 404 sad face'.
    head += "HTTP/1.0 " + std::to_string(code) + (code < 400 ? " happy face\r\n" : " sad face\r\n");
    head += "Server: korvane-httpd/";
    head += korvane_build_id;
    head += "\r\n";
    // A caller's Content-Type is copied with the other headers below; without one, HTML is
    // assumed.
    if (!has_type) {
        head += "Content-Type: text/html; charset=utf-8\r\n";
    }
    // Every response carries these two headers, which browsers require before a page may be
    // cross-origin isolated.
    head += "Cross-Origin-Embedder-Policy: require-corp\r\nCross-Origin-Opener-Policy: same-origin\r\n";
    // Content-Length always gives the full body, even for HEAD, whose body is left out below.
    head += "Content-Length: " + std::to_string(body_length) + "\r\nConnection: close\r\n";
    for (std::string_view line : headers) {
        // The server's own Content-Length and Connection lines stand. The caller's are dropped, so
        // the head never holds two of either.
        if (starts_with_nocase(line, "Content-Length:") || starts_with_nocase(line, "Connection:")) {
            continue;
        }
        if (line.find_first_of("\r\n") != std::string_view::npos || line.find(':') == std::string_view::npos) {
            // A line break would let a value add headers of its own, or end the head.
            log_warn(subsystem, "Left out a response header for %s that is not one \"Name: value\" line.", c->peer);
            continue;
        }
        head.append(line);
        head += "\r\n";
    }
    head += "\r\n";
    // For a 5-byte body and a 180-byte head, total is 185; for HEAD it is 180.
    const size_t sent_body = c->head_method ? 0 : body_length;
    const size_t total = head.size() + sent_body;
    // A new buffer: the body may point into the old one (a request echoed back).
    auto *response = total <= UINT32_MAX - 1 ? static_cast<char *>(SDL_malloc(total)) : nullptr;
    if (!response) {
        log_error(subsystem, "Out of memory allocating response buffer!");
        c->state = connection_state::closing;
        return;
    }
    std::memcpy(response, head.data(), head.size());
    if (sent_body) {
        std::memcpy(response + head.size(), body, sent_body);
    }
    // The old buffer, with any request text the body pointed into, is freed only after the copy.
    SDL_free(c->buffer);
    c->buffer = response;
    c->capacity = static_cast<uint32_t>(total);
    c->response_length = static_cast<uint32_t>(total);
    c->used = 0;
    c->state = connection_state::writing;
    renew_deadline(c);
    // Sending starts at once; what the socket does not take now goes out on later ticks.
    send_response(c);
    if (c->state == connection_state::closing) {
        // A response that went out whole is closed here, without waiting for a tick.
        try_close(c);
    }
}

// Answers with a plain-text body; used for errors found before a request reaches the caller.
void refuse(httpserver_connection *c, int code, const char *text)
{
    const std::string_view type = "Content-Type: text/plain; charset=utf-8";
    start_response(c, code, std::span<const std::string_view>(&type, 1), text, SDL_strlen(text));
}

// --- Requests ---

// The end of the head: a line feed after the previous one, with an optional
// carriage return in between.
bool find_head_end(httpserver_connection *c)
{
    // Resumes where the last search stopped. In 'GET / HTTP/1.0\r\n\r\n' the line feed at 15 is
    // followed by '\r' and '\n', so head_length is 18. A bare '\n\n' ends a head too.
    uint32_t i = c->scanned;
    for (; i < c->used; i++) {
        if (c->buffer[i] != '\n') continue;
        // A line feed at the end of the bytes read so far cannot be judged yet. scanned stays on
        // it, so the next read looks at it again.
        if (i + 1 >= c->used) break;
        if (c->buffer[i + 1] == '\n') {
            c->head_length = i + 2;
            return true;
        }
        if (c->buffer[i + 1] == '\r') {
            if (i + 2 >= c->used) break;
            if (c->buffer[i + 2] == '\n') {
                c->head_length = i + 3;
                return true;
            }
        }
    }
    c->scanned = i;
    return false;
}

enum class length_result { ok, bogus, duplicate, too_large };

// The Content-Length of the head (0 without one). Digits only; the value is
// compared with the limit digit by digit, so no size can wrap.
length_result content_length(const httpserver_connection *c, uint32_t *length)
{
    std::string_view head(c->buffer, c->head_length);
    bool seen = false;
    uint64_t value = 0;
    // line_start sits on each line's line feed, and the loop ends when nothing follows it.
    size_t line_start = head.find('\n');  // the request line is no header
    while (line_start != std::string_view::npos && line_start + 1 < head.size()) {
        line_start++;
        const size_t line_end = head.find('\n', line_start);
        // The line still ends in its carriage return, which trim removes from the value.
        std::string_view line = head.substr(line_start, line_end - line_start);
        line_start = line_end;
        if (!starts_with_nocase(line, "Content-Length:")) continue;
        // A second Content-Length is refused, even when it repeats the same number.
        if (seen) return length_result::duplicate;
        seen = true;
        // 'Content-Length:' is 15 characters. The rest, trimmed, must be all digits: ' 12\r' gives
        // 12, while '1 2' or '-1' is bogus.
        std::string_view digits = trim(line.substr(15));
        if (digits.empty()) return length_result::bogus;
        for (char ch : digits) {
            if (ch < '0' || ch > '9') return length_result::bogus;
            value = value * 10 + static_cast<uint64_t>(ch - '0');
            // The check comes after every digit, so value never gets far past the limit and cannot
            // wrap.
            if (value > httpserver_request_limit) return length_result::too_large;
        }
    }
    *length = static_cast<uint32_t>(value);
    return length_result::ok;
}

// Splits the head in place into the request record's texts; null for a bad
// request line or no memory (the connection is then closing).
httpserver_request *build_request(httpserver_connection *c)
{
    // head_complete reserved expected + 1 bytes, so this terminator fits. It ends the body text at
    // expected.
    c->buffer[c->expected] = 0;
    // Lines end at line feeds; a carriage return before one goes too.
    std::vector<char *> lines;
    char *line = c->buffer;
    char *head_end = c->buffer + c->head_length;
    // Every line feed in the head becomes a terminator, and so does a carriage return just before
    // it. Each line's start goes into lines, the blank last line included.
    for (char *p = c->buffer; p < head_end; p++) {
        if (*p != '\n') continue;
        *p = 0;
        if (p > line && p[-1] == '\r') p[-1] = 0;
        lines.push_back(line);
        line = p + 1;
    }
    int header_count = 0;
    // Headers are the lines after the request line, up to the first empty one, which is the blank
    // line that ends the head.
    for (size_t i = 1; i < lines.size() && lines[i][0]; i++) header_count++;
    c->header_lines = static_cast<uint32_t>(header_count);

    char *method = lines.empty() ? nullptr : lines[0];
    // The request line must start with a method followed by a space. The target is the next word
    // after any spaces; whatever follows it, such as the version, is cut off and ignored.
    char *space = method ? SDL_strchr(method, ' ') : nullptr;
    if (!space || space == method) {
        log_info(subsystem, "%s sent a bogus request line, dropping.", c->peer);
        c->state = connection_state::closing;
        return nullptr;
    }
    *space = 0;
    char *uri = space + 1;
    while (*uri == ' ') uri++;
    if (char *end = SDL_strchr(uri, ' ')) *end = 0;
    if (!*uri) {
        log_info(subsystem, "%s sent a bogus request line, dropping.", c->peer);
        c->state = connection_state::closing;
        return nullptr;
    }
    c->head_method = SDL_strcasecmp(method, "HEAD") == 0;

    // One block holds the record and, right after it, its array of header pointers, so a single
    // SDL_free releases both. Every text it points to lies in the connection's buffer.
    auto *request = static_cast<httpserver_request *>(
        SDL_malloc(sizeof(httpserver_request) + sizeof(const char *) * static_cast<size_t>(header_count)));
    if (!request) {
        log_error(subsystem, "Out of memory allocating a HttpServerRequest!");
        c->state = connection_state::closing;
        return nullptr;
    }
    request->next = nullptr;
    request->method = method;
    request->uri = uri;
    request->headers = reinterpret_cast<const char **>(request + 1);
    request->header_count = header_count;
    for (int i = 0; i < header_count; i++) request->headers[i] = lines[static_cast<size_t>(i) + 1];
    request->body = c->buffer + c->head_length;
    // The body is the bytes between the head and expected, ended by the 0 written above.
    request->body_length = c->expected - c->head_length;
    request->connection = c;
    request->peer = c->peer;
    return request;
}

// A request addressed by a name that is not this machine's (DNS rebinding), or
// sent by a page of another origin, is refused.
bool addressed_to_us(const httpserver_request *request, std::string *refused)
{
    // A request without Host or Origin headers passes; each one present must be allowed. The first
    // refused line is returned as 'Name: value' for the log.
    for (int i = 0; i < request->header_count; i++) {
        std::string_view name, value;
        httpserver_split_header(request->headers[i], &name, &value);
        const bool host = name.size() == 4 && SDL_strncasecmp(name.data(), "Host", 4) == 0;
        const bool origin = name.size() == 6 && SDL_strncasecmp(name.data(), "Origin", 6) == 0;
        if ((host && !httpserver_host_allowed(value, server.listen_all)) ||
            (origin && !httpserver_origin_allowed(value, server.listen_all))) {
            *refused = std::string(name) + ": " + std::string(value);
            return false;
        }
    }
    return true;
}

void complete(httpserver_connection *c, httpserver_request **completed)
{
    httpserver_request *request = build_request(c);
    if (!request) {
        return;
    }
    std::string refused;
    if (!addressed_to_us(request, &refused)) {
        log_warn(subsystem, "Refused %s %s from %s (%s): the development server answers only names of this machine.",
                 request->method, request->uri, c->peer, refused.c_str());
        // The record goes before the answer, because start_response frees the buffer its texts
        // point into.
        SDL_free(request);
        refuse(c, 403,
               "This development server answers only requests addressed to this machine (localhost or its "
               "addresses).\n");
        return;
    }
    // Only now does the request belong to the caller. The connection waits, unpolled, until
    // httpserver_respond. Each new completion goes to the front, so the returned list runs from
    // newest to oldest.
    c->state = connection_state::waiting;
    c->request = request;
    request->next = *completed;
    *completed = request;
}

void head_complete(httpserver_connection *c, httpserver_request **completed)
{
    uint32_t length = 0;
    // A duplicate or non-numeric length gets a 400 answer; a length past the limit is dropped
    // without one.
    switch (content_length(c, &length)) {
    case length_result::duplicate:
        log_info(subsystem, "%s sent more than one Content-Length header! Refusing.", c->peer);
        refuse(c, 400, "More than one Content-Length header.\n");
        return;
    case length_result::bogus:
        log_info(subsystem, "%s sent a bogus Content-Length! Refusing.", c->peer);
        refuse(c, 400, "The Content-Length header is not a number.\n");
        return;
    case length_result::too_large:
        log_info(subsystem, "%s wants to send too much data! Dropping.", c->peer);
        c->state = connection_state::closing;
        return;
    case length_result::ok:
        break;
    }
    // The sum is computed in 64 bits. A 1,000-byte head with a length just under the limit can
    // pass the limit in sum, and the request must then be dropped, not wrapped.
    const uint64_t expected = static_cast<uint64_t>(c->head_length) + length;
    if (expected > httpserver_request_limit) {
        log_info(subsystem, "%s wants to send too much data! Dropping.", c->peer);
        c->state = connection_state::closing;
        return;
    }
    c->expected = static_cast<uint32_t>(expected);
    // The whole body fits at once: one allocation instead of a step per KiB.
    if (!reserve(c, c->expected + 1)) {
        log_error(subsystem, "%s out of memory on read, dropping.", c->peer);
        c->state = connection_state::closing;
        return;
    }
    // reading_body is set even for an empty body. When the read that ended the head already
    // brought the whole body (no body, or a small POST), the request completes now, without
    // another recv.
    c->state = connection_state::reading_body;
    if (c->used >= c->expected) {
        complete(c, completed);
    }
}

void read_request(httpserver_connection *c, httpserver_request **completed)
{
    for (;;) {
        uint32_t room;
        if (c->state == connection_state::reading_head) {
            // The head may not pass httpserver_request_limit bytes without ending.
            if (c->used >= httpserver_request_limit) {
                log_info(subsystem, "%s is sending too much data, dropping.", c->peer);
                c->state = connection_state::closing;
                return;
            }
            // The buffer grows in 1024-byte steps once less than a step is free, never past the
            // limit plus one byte for the terminator.
            if (c->capacity - c->used < buffer_step &&
                !reserve(c, SDL_min(c->capacity + buffer_step, httpserver_request_limit + 1))) {
                log_error(subsystem, "%s out of memory on read, dropping.", c->peer);
                c->state = connection_state::closing;
                return;
            }
            // One byte is always kept free for build_request's terminator. From a new record,
            // capacity becomes 1024 and room 1023.
            room = SDL_min(c->capacity - c->used - 1, httpserver_request_limit - c->used);
        } else {
            room = c->expected - c->used;  // never past the request: the rest is not ours
        }
        const ssize_t got = recv(c->socket, c->buffer + c->used, room, 0);
        // recv returning 0 means the peer closed its side before the request was in.
        if (got == 0) {
            log_info(subsystem, "%s appears to have dropped us.", c->peer);
            c->state = connection_state::closing;
            return;
        }
        if (got < 0) {
            if (socket_error_retries(c, "read")) {
                continue;
            }
            return;
        }
        log_spam(subsystem, "Read %d more bytes from %s.", static_cast<int>(got), c->peer);
        c->used += static_cast<uint32_t>(got);
        renew_deadline(c);
        // One read can end the head and bring body bytes with it; head_complete handles both.
        if (c->state == connection_state::reading_head && find_head_end(c)) {
            head_complete(c, completed);
        } else if (c->state == connection_state::reading_body && c->used >= c->expected) {
            complete(c, completed);
        }
        // Reading goes on in this pass until the socket has nothing more (EAGAIN), or the request
        // is done or dropped.
        if (c->state != connection_state::reading_head && c->state != connection_state::reading_body) {
            return;
        }
    }
}

// Frees everything a record holds, including a request the caller never answered. The caller
// unlinks the record from the list first.
void free_connection(httpserver_connection *c)
{
    if (c->socket >= 0) {
        close(c->socket);
    }
    SDL_free(c->request);
    SDL_free(c->buffer);
    SDL_free(c);
    server.connection_count--;
}

httpserver_connection *find_waiting(const httpserver_request *request)
{
    // Only a waiting connection matches, so a second answer to the same request finds nothing.
    for (httpserver_connection *c = server.connections; c; c = c->next) {
        if (c->request == request && c->state == connection_state::waiting) {
            return c;
        }
    }
    return nullptr;
}

} // namespace

int httpserver_init(int port, int listen_all)
{
    // A second init while listening is refused; httpserver_quit must come between the two.
    if (server.listeners[0] >= 0 || server.listeners[1] >= 0) {
        log_error(subsystem, "The development server is already listening on port %d.", server.port);
        return 0;
    }
    if (port < 0 || port > 65535) {
        log_error(subsystem, "Port %d is out of range: use 1 to 65535 (or 0 for any free port).", port);
        return 0;
    }
    ignore_sigpipe();
    server.listen_all = listen_all != 0;
    if (server.listen_all) {
        // Every interface: IPv6 taking IPv4 clients too, else IPv4 alone.
        server.listeners[0] = open_listener(nullptr, port, AF_INET6, false);
        if (server.listeners[0] < 0) {
            server.listeners[0] = open_listener(nullptr, port, AF_INET, false);
        }
    } else {
        server.listeners[0] = open_listener("127.0.0.1", port, AF_INET, false);
        if (server.listeners[0] >= 0) {
            // With port 0, the kernel gave the IPv4 listener a free port. The ::1 listener reuses
            // that number, so both addresses reach the same server.
            const int chosen = port ? port : bound_port(server.listeners[0]);
            // Browsers may try ::1 first for "localhost"; a machine without IPv6 has IPv4 only.
            server.listeners[1] = open_listener("::1", chosen, AF_INET6, true);
            if (server.listeners[1] < 0) {
                log_warn(subsystem, "Listening on 127.0.0.1 only: [::1]:%d could not be opened.", chosen);
            }
        }
    }
    // Only the first listener decides success; a failure of ::1 alone is a warning.
    if (server.listeners[0] < 0) {
        log_error(subsystem, "Failed to create a listen socket on any reasonable interface.");
        close_listeners();
        return 0;
    }
    // Read back, so a request for port 0 reports the port actually taken.
    server.port = bound_port(server.listeners[0]);
    if (server.listen_all) {
        log_warn(subsystem,
                 "Development server listening on port %d of every network interface (devserver.listen_all is on): "
                 "anyone who reaches this machine can run code in the game.",
                 server.port);
    } else {
        log_info(subsystem,
                 "Development server listening on http://localhost:%d/ (loopback only; set the cvar "
                 "devserver.listen_all to true to reach it from other machines).",
                 server.port);
    }
    return 1;
}

int httpserver_port()
{
    // 0 before init and once both listeners are closed.
    return server.listeners[0] >= 0 || server.listeners[1] >= 0 ? server.port : 0;
}

int httpserver_connection_count()
{
    return server.connection_count;
}

httpserver_request *httpserver_tick()
{
    // Nothing to do when no listener is open and no connection is left; connections still finish
    // after their listeners close.
    if (server.listeners[0] < 0 && server.listeners[1] < 0 && !server.connections) {
        return nullptr;
    }
    // One poll over the listeners and the connections that wait on their
    // socket: on an idle server the whole pass is this one call (an accept on
    // an empty queue costs several times more).
    std::vector<pollfd> &fds = server.poll_fds;
    // fds[0] and fds[1] are always the two listeners, so their indices are fixed; the connections
    // follow them.
    fds.clear();
    for (int listener : server.listeners) {
        fds.push_back({listener, POLLIN, 0});  // a closed listener (-1) is skipped by poll
    }
    for (httpserver_connection *c = server.connections; c; c = c->next) {
        // ready is reset for every connection, so one not polled in this pass (waiting or closing)
        // is not read or written.
        c->ready = false;
        c->poll_index = -1;
        short events = 0;
        if (c->state == connection_state::reading_head || c->state == connection_state::reading_body) {
            events = POLLIN;
        } else if (c->state == connection_state::writing) {
            events = POLLOUT;
        }
        if (events) {
            c->poll_index = static_cast<int>(fds.size());
            fds.push_back({c->socket, events, 0});
        }
    }
    // With a timeout of 0, poll only reports what is ready now and never blocks the tick.
    if (poll(fds.data(), fds.size(), 0) < 0) {
        // Interrupted: every socket is tried once, as without poll.
        for (pollfd &p : fds) p.revents = POLLIN | POLLOUT;
    }
    for (httpserver_connection *c = server.connections; c; c = c->next) {
        c->ready = c->poll_index >= 0 && fds[static_cast<size_t>(c->poll_index)].revents != 0;
    }
    // Listeners are handled after ready is set, so new connections keep the ready flag
    // add_connection gave them. They sit at the front of the list and are read in this same pass.
    for (int i = 0; i < 2; i++) {
        if (server.listeners[i] >= 0 && fds[static_cast<size_t>(i)].revents != 0) {
            accept_connections(server.listeners[i]);  // new connections come ready
        }
    }
    httpserver_request *completed = nullptr;
    // link points at the pointer that leads to c, so a closed record is unlinked in place, without
    // a second walk.
    for (httpserver_connection **link = &server.connections; *link;) {
        httpserver_connection *c = *link;
        switch (c->state) {
        case connection_state::reading_head:
        case connection_state::reading_body:
            if (SDL_GetTicks64() > c->request_deadline) {
                // However steadily it trickles in, a request must be in by
                // then: a slow client holds a connection for a bounded time.
                log_limited(&server.late_count, subsystem, log_level_info,
                            "%s took longer than %u ms to send its request (devserver.request_timeout_ms), "
                            "dropping.",
                            c->peer, settings.request_timeout_ms);
                c->state = connection_state::closing;
            } else if (c->ready) {
                read_request(c, &completed);
            } else if (deadline_passed(c)) {
                log_info(subsystem, "%s appears to have stalled out, dropping.", c->peer);
                c->state = connection_state::closing;
            }
            break;
        case connection_state::waiting:
            break;
        case connection_state::writing:
            if (c->ready) {
                send_response(c);
            } else if (deadline_passed(c)) {
                log_info(subsystem, "%s appears to have stalled out, dropping.", c->peer);
                c->state = connection_state::closing;
            }
            break;
        case connection_state::closing:
        case connection_state::closed:
            break;
        }
        // try_close runs in the same pass a connection becomes closing; the record is freed when a
        // pass finds it closed.
        if (c->state == connection_state::closing) {
            try_close(c);
        } else if (c->state == connection_state::closed) {
            log_spam(subsystem, "%s cleaned up.", c->peer);
            *link = c->next;
            free_connection(c);
            continue;
        }
        link = &c->next;
    }
    // The caller answers each request in the list through httpserver_respond. Until then, each
    // stays owned by its connection, which remains waiting.
    return completed;
}

int httpserver_respond(httpserver_request *request, int code, std::span<const std::string_view> headers,
                       const char *body, size_t body_length)
{
    // A request is answered at most once: after the first answer its connection no longer waits,
    // and this returns 0.
    httpserver_connection *c = request ? find_waiting(request) : nullptr;
    if (!c) {
        log_debug(subsystem, "A response came for a request that was answered before; ignored.");
        return 0;
    }
    // The record is freed first. The body may still point into the connection's buffer, which
    // start_response frees only after copying it.
    SDL_free(c->request);
    c->request = nullptr;
    start_response(c, code, headers, body ? body : "", body ? body_length : 0);
    return 1;
}

void httpserver_wait(int timeout_ms)
{
    // Blocks until a socket has something to do or timeout_ms passes. Waiting connections are left
    // out, since only the caller can move them on.
    std::vector<pollfd> fds;
    for (int listener : server.listeners) {
        if (listener >= 0) fds.push_back({listener, POLLIN, 0});
    }
    for (httpserver_connection *c = server.connections; c; c = c->next) {
        switch (c->state) {
        case connection_state::reading_head:
        case connection_state::reading_body: fds.push_back({c->socket, POLLIN, 0}); break;
        case connection_state::writing: fds.push_back({c->socket, POLLOUT, 0}); break;
        case connection_state::waiting: break;
        case connection_state::closing:
        // A connection that must be closed or freed needs the next tick now, so there is no wait
        // at all.
        case connection_state::closed: return;
        }
    }
    if (fds.empty() && timeout_ms < 0) {
        return;  // nothing could ever wake it
    }
    // An interrupted poll restarts with the full timeout.
    while (poll(fds.data(), fds.size(), timeout_ms) < 0 && errno == EINTR) {
    }
}

void httpserver_quit()
{
    // The listeners close first, so no new connections arrive during the grace period.
    close_listeners();
    const std::string_view type = "Content-Type: text/plain; charset=utf-8";
    const char *text = "This server is shutting down, sorry.\n";
    const uint64_t start = SDL_GetTicks64();
    while (server.connections && SDL_GetTicks64() - start < quit_grace_ms) {
        // The first tick moves reads and writes on, and requests it completes are answered with
        // 503 below. The second tick frees what has closed.
        httpserver_tick();
        for (httpserver_connection *c = server.connections; c; c = c->next) {
            if (c->state == connection_state::waiting && c->request) {
                httpserver_respond(c->request, 503, std::span<const std::string_view>(&type, 1), text,
                                   SDL_strlen(text));
            }
        }
        httpserver_tick();  // frees what closed
        if (server.connections) {
            SDL_Delay(quit_step_ms);
        }
    }
    // After the grace period, whatever is left is closed and freed without an answer.
    while (server.connections) {
        httpserver_connection *c = server.connections;
        server.connections = c->next;
        free_connection(c);
    }
    // stall_ms is set through httpserver_set_stall_ms, not a cvar, so it is carried across the
    // reset.
    const uint32_t stall_ms = server.stall_ms;
    server = server_state{};  // the poll list's storage goes too
    server.stall_ms = stall_ms;
}

// Takes a socket connected elsewhere into the server as if it had been accepted, but without
// make_room's limits. On any failure, fd is closed.
int httpserver_adopt(int fd, const char *peer)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        log_error(subsystem, "failed to make socket for %s non-blocking: %s", peer, error_text(errno));
        close(fd);
        return 0;
    }
    return add_connection(fd, peer) ? 1 : 0;
}

void httpserver_set_stall_ms(uint32_t ms)
{
    // 0 restores the default, httpserver_stall_ms.
    server.stall_ms = ms ? ms : httpserver_stall_ms;
}

void httpserver_register_cvars()
{
    // When the cvar already points at this setting, an earlier call registered all three cvars.
    if (cvar_get_uint("devserver.request_timeout_ms") == &settings.request_timeout_ms) {
        return;  // registered before
    }
    cvar_register_uint("devserver.request_timeout_ms",
                       "Milliseconds a client of the dev server has to send its whole request (0: no limit)",
                       &settings.request_timeout_ms, httpserver_request_timeout_ms);
    cvar_register_uint("devserver.max_connections", "Connections the dev server keeps open at once",
                       &settings.max_connections, httpserver_max_connections);
    cvar_register_uint("devserver.max_connections_per_peer",
                       "Connections the dev server keeps open for one client address (0: no limit of its own)",
                       &settings.max_connections_per_peer, httpserver_max_connections_per_peer);
}

void httpserver_split_header(std::string_view line, std::string_view *name, std::string_view *value)
{
    // The name keeps any spaces; only the value is trimmed. 'Host:  localhost:8080 ' gives 'Host'
    // and 'localhost:8080', and a line without a colon is all name with an empty value.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        *name = line;
        *value = std::string_view();
        return;
    }
    *name = line.substr(0, colon);
    *value = trim(line.substr(colon + 1));
}
