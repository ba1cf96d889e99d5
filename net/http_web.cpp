// The web build's HTTP client: the same requests, callbacks and result fields
// as the native client, made with the browser's fetch. The page's side of a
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
#include "net/http.h"

#include <emscripten.h>

#include <cstdarg>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "config/cvar.h"
#include "fs/filehelpers.h"
#include "log/log.h"

namespace {

constexpr const char *subsystem = "HTTP";
// 64 MiB (64 << 20 = 67,108,864 bytes): the default of the cvar http.max_response_bytes, which a
// request's own nonzero max_response_bytes overrides.
constexpr uint32_t default_max_response_bytes = 64u << 20;
// Seconds without a byte from the server before the page side aborts the fetch; 0 turns that watch
// off.
constexpr uint32_t default_low_speed_seconds = 60;

// The kinds the page side passes as korvane_http_message's second argument. The JavaScript writes
// the same numbers as literals (0, 1, 3, 4, 5), so a change here must be made there too.
enum message_kind : int32_t {
    message_upload_delta = 0,
    message_response_code = 1,
    message_header = 3,
    message_body = 4,
    message_complete = 5,  // value 0: finished; 1: failed (data: the reason); 2: over the size limit
};

// One queued report from the page. number names the request, and value carries the byte count,
// status code or completion result. name and data own copies of the page's bytes, so pointers into
// them stay valid while deliver runs a callback on this message.
struct http_message {
    uint32_t number;
    int32_t kind;
    int64_t value;
    std::string name;
    std::string data;
};

// Targets of the two cvars registered by http_register_cvars; they keep the defaults until then.
struct http_settings {
    uint32_t max_response_bytes = default_max_response_bytes;
    uint32_t low_speed_seconds = default_low_speed_seconds;
};
http_settings settings;

// request_counter only grows, so each started request gets a number not used before, and late
// messages for an ended one cannot reach a newer one. live maps the numbers of started, unfinished
// requests to the caller's structs. messages holds what the page reported, oldest first.
struct http_client {
    uint32_t request_counter = 0;
    std::unordered_map<uint32_t, http_request *> live;
    std::deque<http_message> messages;
};
http_client client;

} // namespace

// What the browser's side tells about a request; queued for http_tick.
extern "C" EMSCRIPTEN_KEEPALIVE void korvane_http_message(uint32_t number, int32_t kind, double value,
                                                          const char *name, uint32_t name_length,
                                                          const char *data, uint32_t data_length)
{
    // Reports for a number no longer live are dropped here, before any copy, so a forgotten or
    // finished request queues nothing.
    if (client.live.find(number) == client.live.end()) {
        return;
    }
    // value arrives as a JavaScript number (a double) and is truncated to an integer.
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
            // A request removed by web_http_abort or by its completion gets no more reports, even
            // from a pending read or timer.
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
            // Completion is the last report: the watch timer stops and the entry goes, so the
            // catch handler and any later tell find nothing.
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
            // The timeout marks the request quiet before aborting, so the catch handler can tell a
            // silent server from a refused fetch.
            request.timer = setTimeout(() => { request.quiet = true; controller.abort(); }, quiet_seconds * 1000);
        }
    };
    const options = { method: UTF8ToString(method), headers: [], signal: controller.signal, redirect: 'follow' };
    for (const line of UTF8ToString(headers).split('\n')) {
        // Headers travel as one text of lines split by line feeds. The empty text after the final
        // line feed has no colon and is skipped, and both sides of each colon are trimmed.
        const colon = line.indexOf(':');
        if (colon > 0) {
            options.headers.push([line.slice(0, colon).trim(), line.slice(colon + 1).trim()]);
        }
    }
    if (body) {
        // slice copies the bytes out of the wasm heap, so the C++ string that owns them may go as
        // soon as web_http_start returns.
        options.body = HEAPU8.slice(body, body + body_length);
    }
    watch();
    fetch(UTF8ToString(url), options).then(async (response) => {
        watch();
        if (body_length > 0) {
            // The upload is counted only here, all at once, when the response starts.
            tell(0, body_length);
        }
        tell(1, response.status);
        response.headers.forEach((value, name) => tell(3, 0, name, value));
        if (options.method === 'HEAD' || !response.body) {
            // A HEAD or a response without a body stream completes at once, with no body messages.
            tell(5, 0);
            return;
        }
        const reader = response.body.getReader();
        let received = 0;
        for (;;) {
            // received counts every chunk. With a limit of 1000 and chunks of 600 and 500, the
            // second brings 1100, so the fetch is aborted and completion with value 2 is told
            // before that chunk is passed on. A limit of 0 means none.
            const part = await reader.read();
            if (part.done) {
                break;
            }
            // Each chunk restarts the quiet timer, so only a pause longer than quiet_seconds fails
            // the request, not a long but steady download.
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
            // After an abort from the C side the entry is already gone, so the rejection that
            // abort causes is not reported as a failure.
            return;
        }
        const reason = request.quiet ? 'the server sent nothing for ' + quiet_seconds + ' seconds'
                     : 'the browser refused it or could not reach the server (' + error + '); ' +
                       'a page may ask another site only when that site allows it (CORS)';
        tell(5, 1, undefined, reason);
    });
});

// Called when C++ ends a request. Aborting stops the fetch, and deleting the entry makes every
// later tell from it do nothing.
EM_JS(void, web_http_abort, (uint32_t number), {
    const requests = Module.korvaneHttpRequests;
    if (requests && requests[number]) {
        clearTimeout(requests[number].timer);
        requests[number].controller.abort();
        delete requests[number];
    }
});

// A label for the log only; fetch_method gives the verb actually sent.
const char *method_name(int32_t method)
{
    switch (method) {
    case http_method_get: return "GET";
    case http_method_post_form: return "POST";
    case http_method_post_body: return "POST (with body)";
    case http_method_put: return "PUT";
    case http_method_head: return "HEAD";
    default: return "???";
    }
}

// The verb fetch sends: both POST variants are POST, and anything unknown falls back to GET.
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

// Null for a number not in live. deliver calls it after each callback to learn whether the
// callback forgot or ended the request.
http_request *find_request(uint32_t number)
{
    auto found = client.live.find(number);
    return found == client.live.end() ? nullptr : found->second;
}

void report_failure(http_request *request, const char *format, ...) SDL_PRINTF_VARARG_FUNC(2);
// Fills request->error, which SDL_vsnprintf cuts to the buffer's size, and logs the same text
// under the request's number.
void report_failure(http_request *request, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    SDL_vsnprintf(request->error, sizeof request->error, format, args);
    va_end(args);
    log_error(subsystem, "[%u] %s", request->request_number, request->error);
}

// A header text as the log shows it: control characters escaped, at most 64
// characters.
void printable(std::string_view text, char *out, size_t size)
{
    size_t at = 0;
    // The loop runs only while at least six bytes remain: enough for the longest escape (four
    // characters, such as \x1f) and the terminator, so no SDL_snprintf here is cut short. For
    // example, a carriage return is shown as a backslash and an r.
    for (size_t i = 0; i < text.size() && at + 5 < size; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (i == 64) {
            at += static_cast<size_t>(SDL_snprintf(out + at, size - at, "..."));
            break;
        }
        if (c < 32 || c == 127) {
            at += static_cast<size_t>(SDL_snprintf(out + at, size - at, c == '\r' ? "\\r" : c == '\n' ? "\\n" : "\\x%02x", c));
        } else {
            out[at++] = static_cast<char>(c);
        }
    }
    // For an empty text the loop never runs, and this writes the terminator at the start.
    out[at < size ? at : size - 1] = '\0';
}

bool token_character(unsigned char c)
{
    // A character allowed in a header name: letters, digits and the listed symbols. Spaces, colons
    // and control bytes are not allowed.
    return SDL_isalnum(c) || (c > 32 && c < 127 && SDL_strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// One "Name: value" line, as natively; 0 with the failure reported otherwise.
int check_header_line(http_request *request, const char *line)
{
    // 'X-Id: 7' passes: the name is all token characters and the value has no control bytes. ': 7'
    // fails because the colon is first, 'X Id: 7' fails on the space, and a line without a colon
    // fails too.
    const std::string_view text = line;
    const size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    char shown[96];
    // The error shows the name when there is one, else the whole line, escaped through printable.
    printable(name.empty() ? text : name, shown, sizeof shown);
    if (text.find_first_of("\r\n") != std::string_view::npos) {
        report_failure(request, "Refusing the request: the header '%s' holds a line break (CR or LF).", shown);
        return 0;
    }
    bool name_ok = colon != std::string_view::npos && colon > 0;
    for (size_t i = 0; name_ok && i < colon; i++) name_ok = token_character(static_cast<unsigned char>(text[i]));
    bool value_ok = true;
    // Value bytes must be printable or a tab. Bytes of 128 and above pass, so UTF-8 values are
    // allowed.
    for (size_t i = colon == std::string_view::npos ? text.size() : colon + 1; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        value_ok = value_ok && (c >= 32 || c == '\t') && c != 127;
    }
    if (!name_ok || !value_ok) {
        printable(text, shown, sizeof shown);
        report_failure(request, "Refusing the request: the header line '%s' is not one \"Name: value\" line.", shown);
        return 0;
    }
    return 1;
}

// Letters, digits and -_.~ stay as they are, a space becomes '+', and every other byte becomes %XX
// in upper-case hex. So 'a b&c' turns into 'a+b%26c'.
void url_encode_append(std::string &out, const char *text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; ++c) {
        if (SDL_isalnum(*c) || *c == '-' || *c == '_' || *c == '.' || *c == '~') {
            out += static_cast<char>(*c);
        } else if (*c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[*c >> 4];
            out += hex[*c & 15];
        }
    }
}

// name=value&name=value with both sides percent-encoded; a null value is sent
// as empty and ends the list.
std::string encode_form(const char *const *fields)
{
    // fields holds name and value pairs and ends with a null name. {"q", "a b", "n", "1", nullptr}
    // gives 'q=a+b&n=1', and a null array gives an empty body.
    std::string out;
    for (size_t i = 0; fields && fields[i]; i += 2) {
        if (i > 0) out += '&';
        url_encode_append(out, fields[i]);
        out += '=';
        // The name and '=' are already written, so a null value leaves 'name=' at the end and
        // stops the list.
        if (!fields[i + 1]) break;
        url_encode_append(out, fields[i + 1]);
    }
    return out;
}

bool has_scheme(const char *url, const char *scheme)
{
    const size_t n = SDL_strlen(scheme);
    return SDL_strncasecmp(url, scheme, n) == 0 && SDL_strncmp(url + n, "://", 3) == 0;
}

void clear_callback_pointers(http_request *request)
{
    // These point into a queued message's strings, which go away after deliver. Clearing them
    // keeps a callback outside a delivery from seeing stale pointers.
    request->data = nullptr;
    request->data_length = 0;
    request->header_name = nullptr;
    request->header_name_length = 0;
}

void cleanup(http_request *request)
{
    // The request leaves live before anything else. Messages still queued or still arriving for
    // this number are then dropped by http_tick and korvane_http_message, and after that the page
    // side's fetch is stopped.
    SDL_AtomicSet(&request->active, 0);
    client.live.erase(request->request_number);
    web_http_abort(request->request_number);
    clear_callback_pointers(request);
}

// The parameters of one start. Each public entry point fills only what its method uses and passes
// null or 0 for the rest.
struct start_arguments {
    http_method method;
    const char *url;
    const char *const *headers;
    const char *const *form_fields;
    const char *body;
    size_t body_length;
    const char *file_path;
};

int start_request(const start_arguments &a, http_request *request)
{
    const char *name = method_name(a.method);
    if (!request) {
        // Without a struct there is nowhere to record a number or an error, so the start is logged
        // under number 0 and refused.
        log_info(subsystem, "[%u] Starting HTTP %s for '%s'", 0u, name, a.url ? a.url : "(null)");
        log_error(subsystem, "[0] callback struct is NULL.");
        return 0;
    }
    // The counter is increased before use, so the first request is number 1, leaving 0 for the
    // refused case above.
    const uint32_t number = ++client.request_counter;
    request->request_number = number;
    // Until the checks below pass, the request looks finished and failed (done 1, code -1). A
    // caller that gets 0 back sees a consistent ending, and no callback runs for it.
    request->done = 1;
    request->response_code = -1;
    request->method = a.method;
    request->error[0] = '\0';
    request->upload_file = nullptr;
    request->message_queue = nullptr;
    request->transfer = nullptr;
    log_info(subsystem, "[%u] Starting HTTP %s for '%s'", number, name, a.url ? a.url : "(null)");
    if (!a.url) {
        report_failure(request, "Bogus URL requested.");
        return 0;
    }
    if (!has_scheme(a.url, "https") && !has_scheme(a.url, "http")) {
        report_failure(request, "Refusing to access URL that doesn't start with 'https://' or 'http://'");
        return 0;
    }
    std::string header_text;
    bool own_type = false;
    for (size_t i = 0; a.headers && a.headers[i]; i++) {
        if (!check_header_line(request, a.headers[i])) {
            return 0;
        }
        // A caller's own Content-Type line keeps the default below from being added.
        // check_header_line already refused names with spaces, so this prefix is the only form
        // that line can take.
        own_type = own_type || SDL_strncasecmp(a.headers[i], "Content-Type:", 13) == 0;
        header_text += a.headers[i];
        header_text += '\n';
    }

    std::string body;
    bool has_body = false;
    switch (a.method) {
    case http_method_post_form:
        body = encode_form(a.form_fields);
        has_body = true;
        if (!own_type) header_text += "Content-Type: application/x-www-form-urlencoded\n";
        break;
    case http_method_post_body:
        // A null body is sent as an empty one.
        body.assign(a.body ? a.body : "", a.body ? a.body_length : 0);
        has_body = true;
        if (!own_type) header_text += "Content-Type: application/octet-stream\n";
        break;
    case http_method_put: {
        size_t length = 0;
        // The file is read whole into memory and sent as one body. Any failure of loadfile is
        // reported with the text 'not found'.
        char *data = a.file_path ? loadfile(a.file_path, &length) : nullptr;
        if (!data) {
            report_failure(request, "Failed to open '%s' for read: %s", a.file_path ? a.file_path : "(null)",
                           "not found");
            return 0;
        }
        body.assign(data, length);
        SDL_free(data);
        has_body = true;
        if (!own_type) header_text += "Content-Type: application/octet-stream\n";
        break;
    }
    default: break;
    }

    // Only now, with the body built, is the request made live. A failure above leaves it out of
    // live, where http_tick never touches it.
    request->uploaded = 0;
    request->upload_total = has_body ? body.size() : 0;
    request->downloaded = request->download_total = 0;
    clear_callback_pointers(request);
    request->done = 0;
    request->response_code = 0;
    SDL_AtomicSet(&request->active, 1);
    client.live[number] = request;
    // The request's own max_response_bytes wins when it is nonzero, else the cvar's value. The
    // result is clamped to the 32-bit argument of the JavaScript. With both at 0 the limit is 0,
    // which the page side treats as no limit.
    const uint32_t limit = static_cast<uint32_t>(SDL_min(
        request->max_response_bytes ? request->max_response_bytes : settings.max_response_bytes, uint64_t{UINT32_MAX}));
    // header_text and body are locals, so web_http_start must copy what it keeps; it does so
    // through UTF8ToString and slice.
    web_http_start(number, fetch_method(a.method), a.url, header_text.c_str(), has_body ? body.data() : nullptr,
                   static_cast<uint32_t>(body.size()), limit, settings.low_speed_seconds);
    return 1;
}

// The body's size as its Content-Length header announces it.
void take_announced_length(http_request *request, std::string_view name, std::string_view value)
{
    // Only the first usable Content-Length counts, and none for HEAD, 204 or 304, whose bodies are
    // empty whatever the header says. A limit of 18 digits keeps length * 10 + digit inside 64
    // bits. 'Content-Length: 1024' sets 1024, while '1,024' or '12a' leaves download_total at 0.
    if (request->download_total != 0 || request->method == http_method_head || request->response_code == 204 ||
        request->response_code == 304 || name.size() != 14 || SDL_strncasecmp(name.data(), "Content-Length", 14) != 0 ||
        value.empty() || value.size() > 18) {
        return;
    }
    uint64_t length = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return;
        length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    request->download_total = length;
}

// A callback answered 0: nothing more reaches the request, which fails.
void abort_request(http_request *request)
{
    // The error is set first, so message_complete keeps this text instead of looking for the
    // page's reason.
    log_error(subsystem, "[%u] Callback requested abort!", request->request_number);
    SDL_strlcpy(request->error, "Cancelled (a callback asked to stop).", sizeof request->error);
    web_http_abort(request->request_number);
    http_message done{request->request_number, message_complete, 1, {}, {}};
    // push_front makes the failure the next message delivered. Reports already queued behind it
    // for this number then find it gone from live and are skipped.
    client.messages.push_front(std::move(done));
}

void deliver(http_request *request, http_message &m)
{
    const uint32_t number = request->request_number;
    switch (m.kind) {
    case message_upload_delta:
        // value is the whole body's size, told once when the response starts.
        request->uploaded += static_cast<uint64_t>(m.value);
        break;
    case message_response_code:
        request->response_code = static_cast<int32_t>(m.value);
        log_spam(subsystem, "[%u] RESPONSE CODE: %d", number, request->response_code);
        break;
    case message_header: {
        // The pointers borrow the message's strings, for the callback only.
        request->header_name = m.name.data();
        request->header_name_length = static_cast<uint32_t>(m.name.size());
        request->data = m.data.data();
        request->data_length = static_cast<uint32_t>(m.data.size());
        take_announced_length(request, m.name, m.data);
        log_spam(subsystem, "[%u] RESPONSE HEADER: %s: %s", number, m.name.c_str(), m.data.c_str());
        const int keep_going = request->on_header ? request->on_header(request) : 1;
        // A callback that called http_forget or http_quit has already cleaned up, so nothing of
        // the request is touched after that.
        if (find_request(number) != request) break;  // forgotten by its callback
        clear_callback_pointers(request);
        // A callback that answers 0 queues the failure at the front, so it is delivered in this
        // same http_tick pass.
        if (!keep_going) abort_request(request);
        break;
    }
    case message_body: {
        request->data = m.data.data();
        request->data_length = static_cast<uint32_t>(m.data.size());
        request->header_name = nullptr;
        request->header_name_length = 0;
        // downloaded already includes this chunk when on_data sees it.
        request->downloaded += m.data.size();
        const int keep_going = request->on_data ? request->on_data(request) : 1;
        if (find_request(number) != request) break;
        clear_callback_pointers(request);
        if (!keep_going) abort_request(request);
        break;
    }
    case message_complete:
        // value 2 means the page aborted after the running total passed the limit. The message
        // names whichever limit applied.
        if (m.value == 2) {
            report_failure(request,
                           "Request failed: the response is larger than %llu bytes (the request's "
                           "max_response_bytes, or the cvar http.max_response_bytes).",
                           static_cast<unsigned long long>(request->max_response_bytes ? request->max_response_bytes
                                                                                       : settings.max_response_bytes));
        } else if (m.value == 1 && !request->error[0]) {
            report_failure(request, "Request failed: %s", m.data.c_str());
        }
        // Every failure ends with response_code -1 and a non-empty error, whatever status the
        // server sent before.
        if (m.value != 0) {
            request->response_code = -1;
            if (!request->error[0]) SDL_strlcpy(request->error, "Request failed.", sizeof request->error);
        }
        log_info(subsystem, "[%u] Transaction is complete (result=%d)", number, request->response_code);
        request->done = 1;
        // cleanup runs before on_complete, so the request is inactive and out of live when the
        // callback sees it. The callback may start the same struct again under a new number
        // without this delivery touching it afterwards.
        cleanup(request);
        if (request->on_complete) request->on_complete(request);
        break;
    default: break;
    }
}

} // namespace

int http_get(const char *url, const char *const *headers, http_request *request)
{
    return start_request({http_method_get, url, headers, nullptr, nullptr, 0, nullptr}, request);
}

int http_head(const char *url, const char *const *headers, http_request *request)
{
    return start_request({http_method_head, url, headers, nullptr, nullptr, 0, nullptr}, request);
}

int http_post(const char *url, const char *const *headers, const char *const *form_fields, http_request *request)
{
    return start_request({http_method_post_form, url, headers, form_fields, nullptr, 0, nullptr}, request);
}

int http_post_body(const char *url, const char *const *headers, const char *body, size_t length,
                   http_request *request)
{
    return start_request({http_method_post_body, url, headers, nullptr, body, length, nullptr}, request);
}

int http_put(const char *url, const char *const *headers, const char *file_path, http_request *request)
{
    return start_request({http_method_put, url, headers, nullptr, nullptr, 0, file_path}, request);
}

void http_tick()
{
    // Messages queued by a callback (an abort) are delivered in this pass too.
    while (!client.messages.empty()) {
        // The message is moved out and popped before delivery: deliver may push to the front of
        // the queue, and the pointers a callback sees borrow this local copy.
        http_message message = std::move(client.messages.front());
        client.messages.pop_front();
        http_request *request = find_request(message.number);
        // Messages for a request that ended earlier in the queue, or was forgotten, find no live
        // entry and are dropped.
        if (request && SDL_AtomicGet(&request->active)) {
            deliver(request, message);
        }
    }
}

void http_forget(http_request *request)
{
    // Only a request that is still live is cleaned up. Forgetting an ended or never-started one
    // does nothing, and on_complete is not called.
    if (request && find_request(request->request_number) == request) {
        cleanup(request);
    }
}

int http_active_count()
{
    // Counts started requests whose completion has not been delivered yet.
    return static_cast<int>(client.live.size());
}

void http_quit()
{
    // cleanup erases each entry from live, so the loop ends; no on_complete runs for these
    // requests.
    while (!client.live.empty()) {
        cleanup(client.live.begin()->second);
    }
    // The queued reports would name numbers no longer live, so they are dropped now.
    client.messages.clear();
}

void http_register_cvars()
{
    // When the cvar already points at this setting, an earlier call registered both cvars, and a
    // second call changes nothing.
    if (cvar_get_uint("http.max_response_bytes") == &settings.max_response_bytes) {
        return;  // registered before
    }
    cvar_register_uint("http.max_response_bytes",
                       "The largest response body an HTTP request of the game accepts, in bytes (0: no limit)",
                       &settings.max_response_bytes, default_max_response_bytes);
    cvar_register_uint("http.low_speed_seconds",
                       "Seconds an HTTP request may move less than a byte a second before it fails (0: never)",
                       &settings.low_speed_seconds, default_low_speed_seconds);
}

// The browser chooses whom it trusts and what it loads.
void http_set_ca_file(const char *) {}

// Nothing to load on the web build: fetch belongs to the browser.
void http_set_library_name(const char *) {}

// A page cannot see the machine's addresses.
int network_get_local_address(char *, size_t)
{
    return 0;
}
