// Any bytes, arriving in any pieces, on one connection of the development server:
// never a crash, a hang or a read past what arrived; every request handed out
// lies inside the limit and is answered, and the connection always ends. The
// input is a list of pieces, each a length byte (1 to 256 bytes follow) and its
// bytes; the server runs one pass after each piece. The connection is one end of
// a socket pair, so no network is involved.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "config/cvar.h"
#include "log/log.h"
#include "log/log_settings.h"
#include "net/httpserver.h"

namespace {

bool set_up()
{
    log_init();
    cvar_set("log.stdout", "false");
    cvar_set("log.level", "nothing");
    log_ready();
    return true;
}

int answered = 0;

void answer(httpserver_request *requests)
{
    while (requests) {
        httpserver_request *next = requests->next;
        if (!requests->method || !requests->uri || requests->body_length > httpserver_request_limit ||
            requests->body[requests->body_length] != 0) {
            abort();
        }
        for (int i = 0; i < requests->header_count; i++) {
            std::string_view name, value;
            httpserver_split_header(requests->headers[i], &name, &value);
        }
        const std::string_view headers[] = {"X-Echo: 1", "Connection: keep-alive"};
        const int code = answered++ % 2 ? 200 : 404;
        if (httpserver_respond(requests, code, headers, requests->body, requests->body_length) != 1) abort();
        if (httpserver_respond(requests, code, headers, nullptr, 0) != 0) abort();  // answered before
        requests = next;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = set_up();
    (void)ready;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) return 0;
    if (!httpserver_adopt(pair[0], "fuzz")) {
        close(pair[1]);
        return 0;
    }
    char sink[4096];
    size_t at = 0;
    while (at < size) {
        size_t length = static_cast<size_t>(data[at++]) + 1;
        if (length > size - at) length = size - at;
        if (length > 0 && send(pair[1], data + at, length, MSG_NOSIGNAL) < 0) break;
        at += length;
        answer(httpserver_tick());
        while (recv(pair[1], sink, sizeof sink, 0) > 0) {
        }
    }
    close(pair[1]);
    for (int pass = 0; pass < 8 && httpserver_connection_count() > 0; pass++) {
        answer(httpserver_tick());
    }
    if (httpserver_connection_count() != 0) abort();  // the connection must end once its peer has gone
    return 0;
}
