// The development HTTP server: listening sockets on the loopback addresses (or on
// every interface when asked), a list of non-blocking connections, HTTP/1.0
// request framing with size and time limits, and the responses the script side
// gives later. No threads: the simulation tick calls httpserver_tick once per tick
// and hands the completed requests to the runtime; the script answers through
// httpserver_respond (bindings/ffi_httpserver.cpp); shutdown calls httpserver_quit.
// One request per connection; every response closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

struct httpserver_connection;

// A complete request, handed out by httpserver_tick and owned by the server until
// httpserver_respond (or httpserver_quit) frees it. The texts point into the
// connection's buffer and are zero-terminated.
struct httpserver_request {
    httpserver_request *next;
    const char *method;
    const char *uri;
    const char **headers;   // the header lines as received, without line breaks
    int header_count;
    const char *body;       // body_length bytes (a zero byte follows)
    uint32_t body_length;
    httpserver_connection *connection;
    const char *peer;       // the client's numeric address
};

// A request (head and body) may use at most this many bytes.
constexpr uint32_t httpserver_request_limit = 524288;
// A connection that moves no data for this long is dropped.
constexpr uint32_t httpserver_stall_ms = 60000;
// Defaults of the cvars below. A request (head and body) must have arrived
// this long after its connection was accepted, however steadily it trickles.
constexpr uint32_t httpserver_request_timeout_ms = 10000;
// At most this many connections are open at once, and at most this many of
// one peer address. A newcomer past either takes the place of the oldest
// connection still sending its request (of that peer, or of the peer with the
// most), so slow clients cannot lock others out; when every one of them has
// its request in, the newcomer is refused.
constexpr uint32_t httpserver_max_connections = 256;
constexpr uint32_t httpserver_max_connections_per_peer = 64;

// Registers the cvars devserver.request_timeout_ms (0: no deadline),
// devserver.max_connections (at least 1) and devserver.max_connections_per_peer
// (0: no share of its own), read when a connection is accepted; the script
// binding calls it when it defines the server's methods. Until then the
// defaults above hold.
void httpserver_register_cvars();

// Opens the listening sockets: 127.0.0.1 and ::1, or with listen_all every
// interface (IPv6 dual-stack, else IPv4). port 1..65535, or 0 for a free port
// chosen by the system (httpserver_port tells which). 1 on success; 0 otherwise
// (logged under "HTTPServer").
int httpserver_init(int port, int listen_all);
// The port the server listens on; 0 when it does not.
int httpserver_port();
// Open connections (any state).
int httpserver_connection_count();

// One pass over the listeners and every connection; never blocks. Returns the
// requests completed in this pass, newest first, or null.
httpserver_request *httpserver_tick();

// Answers a request with the status code, the caller's header lines ("Name:
// value"; lines with a line break in them are left out) and the body (left out
// for HEAD), and frees the request record. 1 when answered; 0 when the request is
// not one the server holds unanswered (answered before, or never handed out):
// nothing is touched then.
int httpserver_respond(httpserver_request *request, int code, std::span<const std::string_view> headers,
                       const char *body, size_t body_length);

// Blocks in poll until a listener or a connection has work, or timeout_ms passed
// (-1: no time-out); returns at once when a connection is closing.
void httpserver_wait(int timeout_ms);

// Closes the listeners, answers what is pending with 503 for at most 300 ms,
// then closes and frees every connection. The server may be started again.
void httpserver_quit();

// For tests and the fuzzer: serve an already connected socket (made non-blocking
// here) as if it had been accepted; 1 on success. And a shorter stall time
// (0 restores the 60 s).
int httpserver_adopt(int fd, const char *peer);
void httpserver_set_stall_ms(uint32_t ms);

// A header line split into its name (the text before the first colon) and its
// value (after the colon, without the spaces and tabs around it). A line without
// a colon is all name with an empty value.
void httpserver_split_header(std::string_view line, std::string_view *name, std::string_view *value);
