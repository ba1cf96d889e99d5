// The web build's HTTP transport (see net/http_transport.h): the same
// requests, callbacks and result fields as the native client, made with the
// browser's fetch. The page's side of a
// request (the JavaScript below) only queues messages, through
// korvane_http_message, as libcurl's callbacks do natively; http_tick delivers
// them in order to the request's callbacks, so those never run outside the
// tick. Messages name their request by number and are looked up among the
// live requests: a request that ended or was forgotten is never touched again.
// A request the browser refuses (another site that does not allow it, CORS;
// no network) fails with the browser's reason in request->error and the log.
// Differences the browser imposes: redirects are followed without their
// headers being seen, the user agent is the browser's, and upload progress is
// known only once the whole body was sent.
#include "net/http_transport.h"

#include <emscripten.h>

#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "fs/filehelpers.h"
#include "log/log.h"

namespace {

constexpr const char *subsystem = httpcommon_subsystem;

enum message_kind : int32_t {
    message_upload_delta = 0,
    message_response_code = 1,
    message_header = 3,
    message_body = 4,
    message_complete = 5,  // value 0: finished; 1: failed (data: the reason); 2: over the size limit
};

struct http_message {
    uint32_t number;
    int32_t kind;
    int64_t value;
    std::string name;
    std::string data;
};

// What the page told, in order, until http_tick delivers it.
struct http_client {
    std::deque<http_message> messages;
};
http_client client;

} // namespace

// What the browser's side tells about a request; queued for http_tick.
extern "C" EMSCRIPTEN_KEEPALIVE void korvane_http_message(uint32_t number, int32_t kind, double value,
                                                          const char *name, uint32_t name_length,
                                                          const char *data, uint32_t data_length)
{
    if (!httpcommon_find(number)) {
        return;
    }
    http_message message{number, kind, static_cast<int64_t>(value), std::string(name ? name : "", name_length),
                         std::string(data ? data : "", data_length)};
    client.messages.push_back(std::move(message));
}

namespace {

// The browser's side: one fetch per request, its response streamed chunk by
// chunk, each step reported through korvane_http_message.
EM_JS(void, web_http_start, (uint32_t number, const char *method, const char *url, const char *headers,
                            const char *body, uint32_t body_length, uint32_t limit, uint32_t quiet_seconds), {
    const requests = Module.korvaneHttpRequests || (Module.korvaneHttpRequests = {});
    const tell = (kind, value, name, data) => {
        if (!requests[number]) {
            return;
        }
        const nameBytes = name === undefined ? new Uint8Array(0) : new TextEncoder().encode(name);
        const dataBytes = data === undefined ? new Uint8Array(0)
                        : typeof data === 'string' ? new TextEncoder().encode(data) : data;
        const namePointer = _malloc(nameBytes.length + 1);
        const dataPointer = _malloc(dataBytes.length + 1);
        HEAPU8.set(nameBytes, namePointer);
        HEAPU8.set(dataBytes, dataPointer);
        _korvane_http_message(number, kind, value, namePointer, nameBytes.length, dataPointer, dataBytes.length);
        _free(namePointer);
        _free(dataPointer);
        if (kind === 5) {
            clearTimeout(requests[number].timer);
            delete requests[number];
        }
    };
    const controller = new AbortController();
    const request = { controller: controller, timer: 0, quiet: false };
    requests[number] = request;
    // A server that sends nothing for this long fails the request.
    const watch = () => {
        clearTimeout(request.timer);
        if (quiet_seconds > 0) {
            request.timer = setTimeout(() => { request.quiet = true; controller.abort(); }, quiet_seconds * 1000);
        }
    };
    const options = { method: UTF8ToString(method), headers: [], signal: controller.signal, redirect: 'follow' };
    for (const line of UTF8ToString(headers).split('\n')) {
        const colon = line.indexOf(':');
        if (colon > 0) {
            options.headers.push([line.slice(0, colon).trim(), line.slice(colon + 1).trim()]);
        }
    }
    if (body) {
        options.body = HEAPU8.slice(body, body + body_length);
    }
    watch();
    fetch(UTF8ToString(url), options).then(async (response) => {
        watch();
        if (body_length > 0) {
            tell(0, body_length);
        }
        tell(1, response.status);
        response.headers.forEach((value, name) => tell(3, 0, name, value));
        if (options.method === 'HEAD' || !response.body) {
            tell(5, 0);
            return;
        }
        const reader = response.body.getReader();
        let received = 0;
        for (;;) {
            const part = await reader.read();
            if (part.done) {
                break;
            }
            watch();
            received += part.value.length;
            if (limit > 0 && received > limit) {
                controller.abort();
                tell(5, 2);
                return;
            }
            tell(4, 0, undefined, part.value);
        }
        tell(5, 0);
    }).catch((error) => {
        if (!requests[number]) {
            return;
        }
        const reason = request.quiet ? 'the server sent nothing for ' + quiet_seconds + ' seconds'
                     : 'the browser refused it or could not reach the server (' + error + '); ' +
                       'a page may ask another site only when that site allows it (CORS)';
        tell(5, 1, undefined, reason);
    });
});

EM_JS(void, web_http_abort, (uint32_t number), {
    const requests = Module.korvaneHttpRequests;
    if (requests && requests[number]) {
        clearTimeout(requests[number].timer);
        requests[number].controller.abort();
        delete requests[number];
    }
});

const char *fetch_method(int32_t method)
{
    switch (method) {
    case http_method_post_form:
    case http_method_post_body: return "POST";
    case http_method_put: return "PUT";
    case http_method_head: return "HEAD";
    default: return "GET";
    }
}

// Everything but the shared checks, which the request passed.
int start_request(const http_start_arguments &a, http_request *request)
{
    request->upload_file = nullptr;
    request->message_queue = nullptr;
    request->transfer = nullptr;
    std::string header_text;
    bool own_type = false;
    for (size_t i = 0; a.headers && a.headers[i]; i++) {
        own_type = own_type || SDL_strncasecmp(a.headers[i], "Content-Type:", 13) == 0;
        header_text += a.headers[i];
        header_text += '\n';
    }

    std::string body;
    switch (a.method) {
    case http_method_post_form: {
        size_t length = 0;
        char *form = httpcommon_encode_form(a.form_fields, &length);
        if (!form) {
            httpcommon_report_failure(request, "Out of memory!");
            return 0;
        }
        body.assign(form, length);
        SDL_free(form);
        break;
    }
    case http_method_post_body:
        body.assign(a.body ? a.body : "", a.body ? a.body_length : 0);
        break;
    case http_method_put: {
        size_t length = 0;
        char *data = a.file_path ? loadfile(a.file_path, &length) : nullptr;
        if (!data) {
            httpcommon_report_failure(request, "Failed to open '%s' for read: %s",
                                      a.file_path ? a.file_path : "(null)", "not found");
            return 0;
        }
        body.assign(data, length);
        SDL_free(data);
        break;
    }
    default: break;
    }
    const char *type = httpcommon_content_type(a.method);
    const bool has_body = type != nullptr;
    if (has_body && !own_type) {
        header_text += "Content-Type: ";
        header_text += type;
        header_text += '\n';
    }

    request->upload_total = has_body ? body.size() : 0;
    httpcommon_register(request);
    const uint32_t limit = static_cast<uint32_t>(SDL_min(httpcommon_response_limit(request), uint64_t{UINT32_MAX}));
    web_http_start(request->request_number, fetch_method(a.method), a.url, header_text.c_str(),
                   has_body ? body.data() : nullptr, static_cast<uint32_t>(body.size()), limit,
                   httpcommon_low_speed_seconds());
    return 1;
}

void deliver(http_request *request, http_message &m)
{
    switch (m.kind) {
    case message_upload_delta:
        request->uploaded += static_cast<uint64_t>(m.value);
        httpcommon_log_progress(request);
        break;
    case message_response_code:
        request->response_code = static_cast<int32_t>(m.value);
        log_spam(subsystem, "[%u] RESPONSE CODE: %d", request->request_number, request->response_code);
        break;
    case message_header:
        httpcommon_deliver_header(request, m.name, m.data);
        break;
    case message_body:
        httpcommon_deliver_body(request, m.data.data(), static_cast<uint32_t>(m.data.size()));
        break;
    case message_complete:
        if (m.value == 2) {
            httpcommon_report_too_large(request, httpcommon_response_limit(request));
        } else if (m.value == 1 && !request->error[0]) {
            httpcommon_report_failure(request, "Request failed: %s", m.data.c_str());
        }
        httpcommon_complete(request, m.value != 0);
        break;
    default: break;
    }
}

} // namespace

int httptransport_start(const http_start_arguments &arguments, http_request *request)
{
    return start_request(arguments, request);
}

void httptransport_release(http_request *request)
{
    web_http_abort(request->request_number);
}

// Nothing more comes from the page; the failed completion goes first.
void httptransport_abort(http_request *request)
{
    web_http_abort(request->request_number);
    http_message done{request->request_number, message_complete, 1, {}, {}};
    client.messages.push_front(std::move(done));
}

void httptransport_quit()
{
    client.messages.clear();
}

void http_tick()
{
    // Messages queued by a callback (an abort) are delivered in this pass too.
    while (!client.messages.empty()) {
        http_message message = std::move(client.messages.front());
        client.messages.pop_front();
        http_request *request = httpcommon_find(message.number);
        if (request && SDL_AtomicGet(&request->active)) {
            deliver(request, message);
        }
    }
}

// The browser chooses whom it trusts and what it loads.
void http_set_ca_file(const char *) {}

void http_set_library_name(const char *) {}

// A page cannot see the machine's addresses.
int network_get_local_address(char *, size_t)
{
    return 0;
}
