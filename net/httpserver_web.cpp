// The web build has no development server: a page cannot listen for
// connections. httpserver_init answers 0 with one log line; nothing else ever
// has a request or a connection.
#include "net/httpserver.h"

#include "log/log.h"

namespace {

bool told;

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

void httpserver_register_cvars() {}

int httpserver_init(int, int)
{
    if (!told) {
        told = true;
        log_info("HTTPServer", "The development server does not run in a browser.");
    }
    return 0;
}

int httpserver_port()
{
    return 0;
}

int httpserver_connection_count()
{
    return 0;
}

httpserver_request *httpserver_tick()
{
    return nullptr;
}

int httpserver_respond(httpserver_request *, int, std::span<const std::string_view>, const char *, size_t)
{
    return 0;
}

void httpserver_wait(int) {}

void httpserver_quit() {}

int httpserver_adopt(int, const char *)
{
    return 0;
}

void httpserver_set_stall_ms(uint32_t) {}

void httpserver_split_header(std::string_view line, std::string_view *name, std::string_view *value)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        *name = line;
        *value = std::string_view();
        return;
    }
    *name = line.substr(0, colon);
    *value = trim(line.substr(colon + 1));
}
