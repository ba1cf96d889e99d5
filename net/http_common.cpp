// The HTTP client's half that does not depend on what carries the bytes (see
// net/http_transport.h): the front ends, the checks a request passes before
// anything is sent, the table of live requests and delivery to the callbacks.
// Built for every target; the transport (libcurl or fetch) sits behind
// httptransport_*.
#include "net/http_transport.h"

#include <cstdarg>
#include <cstring>
#include <unordered_map>

#include "config/cvar.h"
#include "log/log.h"

namespace {

// Log lines from both halves of the client share this subsystem name, so one filter level covers
// them.
constexpr const char *subsystem = httpcommon_subsystem;
// 64u << 20 is 67,108,864 bytes (64 MiB). It is both the field's default and the default
// http_register_cvars registers, so the limit is the same before and after registration.
constexpr uint32_t default_max_response_bytes = 64u << 20;
// The stall and connect limit the transport uses while the cvar keeps its default.
constexpr uint32_t default_low_speed_seconds = 60;

// The cvars' variables; the defaults hold until start-up registers them.
struct http_settings {
    // http_register_cvars hands the addresses of these fields to the cvar registry.
    // httpcommon_response_limit and httpcommon_low_speed_seconds read the fields directly each
    // time a request starts.
    uint32_t max_response_bytes = default_max_response_bytes;  // 0: no limit
    uint32_t low_speed_seconds = default_low_speed_seconds;    // 0: never
};

http_settings settings;

// Requests are found by number, never through a kept pointer. request_counter only grows, so every
// start attempt (refused ones too) gets a number of its own, and live holds only requests between
// httpcommon_register and cleanup. A message or libcurl handle whose number is no longer in live
// is dropped.
struct http_table {
    uint32_t request_counter = 0;
    std::unordered_map<uint32_t, http_request *> live;
};

http_table table;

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

// Lets callers skip formatting spam-level text that the log would discard.
bool spam_logged()
{
    return !log_should_be_filtered(subsystem, log_level_spam);
}

// A header text as the log shows it: control characters escaped, at most 64
// characters.
void printable(std::string_view text, char *out, size_t size)
{
    // Each step keeps at least five bytes free: room for the longest escape ("\x1f", four bytes)
    // plus the terminating zero, so an escape never runs past out. With a small size the loop just
    // stops early.
    size_t at = 0;
    for (size_t i = 0; i < text.size() && at + 5 < size; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Reached only when a 65th character exists: a 70-character name shows its first 64
        // characters followed by "...".
        if (i == 64) {
            at += static_cast<size_t>(SDL_snprintf(out + at, size - at, "..."));
            break;
        }
        if (c == '\r') {
            at += static_cast<size_t>(SDL_snprintf(out + at, size - at, "\\r"));
        } else if (c == '\n') {
            at += static_cast<size_t>(SDL_snprintf(out + at, size - at, "\\n"));
        } else if (c < 32 || c == 127) {
            at += static_cast<size_t>(SDL_snprintf(out + at, size - at, "\\x%02x", c));
        } else {
            out[at++] = static_cast<char>(c);
        }
    }
    // Terminates the text where writing stopped.
    out[at < size ? at : size - 1] = '\0';
}

bool token_character(unsigned char c)
{
    // The token characters of an HTTP field name are letters, digits and the listed symbols.
    // Space, control characters, the colon and separators such as '(' or '"' are refused.
    return SDL_isalnum(c) || (c > 32 && c < 127 && SDL_strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// A header line the game gave must be one "Name: value" line: a line break in
// it would add headers, or a whole request, of its own. 1 when it is; otherwise
// 0 with the request's failure reported, naming the header.
int check_header_line(http_request *request, const char *line)
{
    // For a line without a colon, substr with npos makes name the whole line.
    const std::string_view text = line;
    const size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    char shown[96];
    // The message names the header by its name, or by the whole line when nothing precedes the
    // colon; printable escapes and shortens it.
    printable(name.empty() ? text : name, shown, sizeof shown);
    // A CR or LF anywhere fails the line before the name and value are examined.
    if (text.find_first_of("\r\n") != std::string_view::npos) {
        httpcommon_report_failure(request, "Refusing the request: the header '%s' holds a line break (CR or LF).",
                                  shown);
        return 0;
    }
    // The name must be non-empty and consist of token characters only, so ": x", "X Id: 1" and a
    // line without a colon all fail here.
    bool name_ok = colon != std::string_view::npos && colon > 0;
    for (size_t i = 0; name_ok && i < colon; i++) name_ok = token_character(static_cast<unsigned char>(text[i]));
    bool value_ok = true;
    // The value may hold spaces and tabs but no other control character and no DEL. Without a
    // colon there is no value to scan, and name_ok is already false.
    for (size_t i = colon == std::string_view::npos ? text.size() : colon + 1; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        value_ok = value_ok && (c >= 32 || c == '\t') && c != 127;
    }
    if (!name_ok || !value_ok) {
        // This second message shows the whole line, not just the name.
        printable(text, shown, sizeof shown);
        httpcommon_report_failure(request,
                                  "Refusing the request: the header line '%s' is not one \"Name: value\" line.",
                                  shown);
        return 0;
    }
    return 1;
}

bool has_scheme(const char *url, const char *scheme)
{
    const size_t n = SDL_strlen(scheme);
    return SDL_strncasecmp(url, scheme, n) == 0 && SDL_strncmp(url + n, "://", 3) == 0;
}

// Writes form-urlencoded text with no bound check. The caller reserves three bytes per input byte,
// the most one byte can take ("%26" for '&'). Letters, digits and "-._~" stay as they are, and a
// space becomes '+': "a b&c" turns into "a+b%26c".
void url_encode_append(char *out, size_t *at, const char *text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        if (SDL_isalnum(*p) || *p == '-' || *p == '.' || *p == '_' || *p == '~') {
            out[(*at)++] = static_cast<char>(*p);
        } else if (*p == ' ') {
            out[(*at)++] = '+';
        } else {
            out[(*at)++] = '%';
            out[(*at)++] = hex[*p >> 4];
            out[(*at)++] = hex[*p & 15];
        }
    }
}

// These point into a message that is freed once its delivery ends. They are therefore cleared
// after every callback and whenever a request ends.
void clear_callback_pointers(http_request *request)
{
    request->data = nullptr;
    request->data_length = 0;
    request->header_name = nullptr;
    request->header_name_length = 0;
}

// No longer live: the transport lets go, nothing is delivered any more.
void cleanup(http_request *request)
{
    // The active flag and the table entry go first, so a message still queued for this number
    // finds nothing and is dropped. Only then does the transport free what the request holds.
    SDL_AtomicSet(&request->active, 0);
    table.live.erase(request->request_number);
    httptransport_release(request);
    clear_callback_pointers(request);
}

// A callback answered 0: nothing more reaches the request, which fails.
void abort_request(http_request *request)
{
    // The error text is set here because httpcommon_complete keeps an error that is already
    // present. The transport then queues a failed completion, which arrives on a later drain
    // rather than now.
    log_error(subsystem, "[%u] Callback requested abort!", request->request_number);
    SDL_strlcpy(request->error, "Cancelled (a callback asked to stop).", sizeof request->error);
    httptransport_abort(request);
}

// After a callback ran: unless it forgot the request, the pointers it saw go
// and an answer of 0 aborts the request.
void after_callback(http_request *request, uint32_t number, int keep_going)
{
    // The number was read before the callback ran, because the callback may have forgotten, freed
    // or reused the record. Looking up the table entry for that number never reads the record, and
    // a forgotten request is not touched again.
    if (httpcommon_find(number) != request) {
        return;  // forgotten by its callback
    }
    clear_callback_pointers(request);
    if (!keep_going) {
        abort_request(request);
    }
}

// The body's size as its Content-Length header announces it, known before the
// first chunk even when the body came in the same read as the headers. A HEAD
// answer, a 204 and a 304 announce a body that never comes.
void take_announced_length(http_request *request, std::string_view name, std::string_view value)
{
    // Only the first usable Content-Length counts, and only while download_total is still 0. At
    // most 18 digits are accepted, which keeps the sum below 10^18, well within 64 bits. A longer
    // or non-numeric value is ignored.
    if (request->download_total != 0 || request->method == http_method_head || request->response_code == 204 ||
        request->response_code == 304 || name.size() != 14 || SDL_strncasecmp(name.data(), "Content-Length", 14) != 0 ||
        value.empty() || value.size() > 18) {
        return;
    }
    uint64_t length = 0;
    // "Content-Length: 1234" gives 1234; "12a" returns at 'a' and leaves download_total untouched.
    for (char c : value) {
        if (c < '0' || c > '9') return;
        length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    request->download_total = length;
}

int start_request(const http_start_arguments &a, http_request *request)
{
    const char *name = method_name(a.method);
    // With no record there is nowhere to store the failure, so the attempt is logged as number 0
    // and no number is used up.
    if (!request) {
        log_info(subsystem, "[%u] Starting HTTP %s for '%s'", 0u, name, a.url ? a.url : "(null)");
        log_error(subsystem, "[0] callback struct is NULL.");
        return 0;
    }
    // The number is assigned before any check, so refusal messages and their log lines carry it.
    const uint32_t number = ++table.request_counter;
    request->request_number = number;
    // A refused request must end with done = 1 and response_code = -1. Setting both first covers
    // every early return below.
    request->done = 1;
    request->response_code = -1;
    request->method = a.method;
    request->error[0] = '\0';
    log_info(subsystem, "[%u] Starting HTTP %s for '%s'", number, name, a.url ? a.url : "(null)");
    if (!a.url) {
        httpcommon_report_failure(request, "Bogus URL requested.");
        return 0;
    }
    // Only http and https URLs reach the transport, which restricts redirects to the same two
    // schemes.
    if (!has_scheme(a.url, "https") && !has_scheme(a.url, "http")) {
        httpcommon_report_failure(request, "Refusing to access URL that doesn't start with 'https://' or 'http://'");
        return 0;
    }
    // One bad line refuses the whole request, and nothing is sent.
    for (size_t i = 0; a.headers && a.headers[i]; i++) {
        if (!check_header_line(request, a.headers[i])) return 0;
    }
    // Progress counters are reset only for a request that passed every check; a refused record
    // keeps its old values.
    request->uploaded = request->upload_total = 0;
    request->downloaded = request->download_total = 0;
    clear_callback_pointers(request);
    // On success the transport calls httpcommon_register, which makes the request live; on failure
    // it has already filled error.
    return httptransport_start(a, request);
}

} // namespace

// The formatted text is cut to fit error's 256 bytes, and the log line repeats it under the
// request's number.
void httpcommon_report_failure(http_request *request, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    SDL_vsnprintf(request->error, sizeof request->error, format, args);
    va_end(args);
    log_error(subsystem, "[%u] %s", request->request_number, request->error);
}

void httpcommon_report_too_large(http_request *request, uint64_t limit)
{
    httpcommon_report_failure(request,
                              "Request failed: the response is larger than %llu bytes (the request's "
                              "max_response_bytes, or the cvar http.max_response_bytes).",
                              static_cast<unsigned long long>(limit));
}

char *httpcommon_encode_form(const char *const *fields, size_t *out_size)
{
    // Sizing: one byte for the terminating zero; for each name, three bytes per character plus one
    // each for '&' and '='; for each value, three bytes per character. For {"a b", "c&", null}
    // this gives 1 + 11 + 6 = 18 bytes for the 8 bytes of "a+b=c%26".
    size_t capacity = 1;
    for (size_t i = 0; fields && fields[i]; i += 2) {
        capacity += 3 * SDL_strlen(fields[i]) + 2;
        // A name without a value (an odd count) still gets "name=", and the list ends there.
        if (!fields[i + 1]) break;
        capacity += 3 * SDL_strlen(fields[i + 1]);
    }
    char *out = static_cast<char *>(SDL_malloc(capacity));
    // On failure out_size is left unchanged; callers test the returned pointer.
    if (!out) {
        return nullptr;
    }
    size_t at = 0;
    for (size_t i = 0; fields && fields[i]; i += 2) {
        if (i > 0) out[at++] = '&';
        url_encode_append(out, &at, fields[i]);
        out[at++] = '=';
        if (!fields[i + 1]) break;
        url_encode_append(out, &at, fields[i + 1]);
    }
    // Null or empty fields give an empty string of size 0.
    out[at] = '\0';
    *out_size = at;
    return out;
}

// Null means the method carries no body. The transport uses this to decide whether to add
// "Expect:" and a Content-Type.
const char *httpcommon_content_type(int32_t method)
{
    switch (method) {
    case http_method_post_form: return "application/x-www-form-urlencoded";
    case http_method_post_body:
    case http_method_put: return "application/octet-stream";
    default: return nullptr;
    }
}

uint64_t httpcommon_response_limit(const http_request *request)
{
    // The request's own value wins; when both are 0 there is no limit. The cvar holds 32 bits, so
    // only the request can set a limit past 4 GiB.
    return request->max_response_bytes ? request->max_response_bytes : settings.max_response_bytes;
}

uint32_t httpcommon_low_speed_seconds()
{
    return settings.low_speed_seconds;
}

http_request *httpcommon_find(uint32_t number)
{
    auto found = table.live.find(number);
    return found == table.live.end() ? nullptr : found->second;
}

void httpcommon_register(http_request *request)
{
    // The transport calls this only once libcurl has accepted the request. From then on the
    // request counts as running, with no status yet.
    request->done = 0;
    request->response_code = 0;
    SDL_AtomicSet(&request->active, 1);
    table.live[request->request_number] = request;
}

void httpcommon_log_progress(const http_request *request)
{
    if (spam_logged()) {
        log_spam(subsystem, "[%u] PROGRESS: ul=%lld/%lld dl=%lld/%lld", request->request_number,
                 static_cast<long long>(request->uploaded), static_cast<long long>(request->upload_total),
                 static_cast<long long>(request->downloaded), static_cast<long long>(request->download_total));
    }
}

void httpcommon_deliver_header(http_request *request, std::string_view name, std::string_view value)
{
    // Saved before the callback for after_callback, which must not read the record afterwards.
    const uint32_t number = request->request_number;
    request->header_name = name.data();
    request->header_name_length = static_cast<uint32_t>(name.size());
    request->data = value.data();
    request->data_length = static_cast<uint32_t>(value.size());
    // Runs before on_header, so the callback already sees the announced total.
    take_announced_length(request, name, value);
    if (spam_logged()) {
        log_spam(subsystem, "[%u] RESPONSE HEADER: %.*s: %.*s", number, static_cast<int>(name.size()), name.data(),
                 static_cast<int>(value.size()), value.data());
    }
    after_callback(request, number, request->on_header ? request->on_header(request) : 1);
}

void httpcommon_deliver_body(http_request *request, const char *bytes, uint32_t length)
{
    const uint32_t number = request->request_number;
    request->data = bytes;
    request->data_length = length;
    request->header_name = nullptr;
    request->header_name_length = 0;
    // downloaded grows before on_data runs, so the callback sees a total that includes this chunk.
    request->downloaded += length;
    httpcommon_log_progress(request);
    after_callback(request, number, request->on_data ? request->on_data(request) : 1);
}

void httpcommon_complete(http_request *request, bool failed)
{
    if (failed) {
        // An earlier, more specific error (too large, a callback's abort, libcurl's own text) is
        // kept; only an empty one gets the generic text.
        request->response_code = -1;
        if (!request->error[0]) SDL_strlcpy(request->error, "Request failed.", sizeof request->error);
    }
    log_info(subsystem, "[%u] Transaction is complete (result=%d)", request->request_number, request->response_code);
    request->done = 1;
    // cleanup runs before on_complete, so the callback finds the record out of the table with its
    // transport state gone. on_complete may therefore free the record or start a new request with
    // it.
    cleanup(request);
    if (request->on_complete) request->on_complete(request);
}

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

void http_forget(http_request *request)
{
    // The pointer is compared with the table entry for its number. An ended request, one never
    // started, or a record reused under a newer number changes nothing, and no on_complete
    // follows.
    if (request && httpcommon_find(request->request_number) == request) {
        cleanup(request);
    }
}

int http_active_count()
{
    return static_cast<int>(table.live.size());
}

void http_quit()
{
    // cleanup erases the entry, so taking begin() each time walks the whole table without a stale
    // iterator. No callback runs.
    while (!table.live.empty()) {
        cleanup(table.live.begin()->second);
    }
    // The transport shuts down only after every request has let go of its handle.
    httptransport_quit();
}

void http_register_cvars()
{
    // A second registration is skipped: the registry's address for the cvar is compared with this
    // field's address.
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
