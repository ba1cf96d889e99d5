// The seam between the HTTP client's shared half and its transport. The shared
// half (net/http_common.cpp) owns what every request goes through whatever
// carries it: the front ends, the checks of URL and headers, the form
// encoding, the table of live requests, the cvars and the delivery of what
// happened to the request's callbacks. The transport moves the bytes: libcurl
// natively (net/http_transport.cpp), the browser's fetch in a page
// (net/http_transport_web.cpp); it also owns http_tick and the functions of
// net/http.h that only it can answer. Everything here runs on the simulation
// thread.
#pragma once

#include "net/http.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// What a front end (http_get, http_post, ...) asks for.
struct http_start_arguments {
    http_method method;
    const char *url;
    const char *const *headers;
    const char *const *form_fields;
    const char *body;
    size_t body_length;
    const char *file_path;
};

// --- The shared half, for the transports ---

inline constexpr const char *httpcommon_subsystem = "HTTP";  // the log's subsystem

// Why the request failed, kept for the game in request->error and logged as
// one error line "[n] reason".
void httpcommon_report_failure(http_request *request, const char *format, ...) SDL_PRINTF_VARARG_FUNC(2);
// The failure of a body past the request's limit, naming the limit.
void httpcommon_report_too_large(http_request *request, uint64_t limit);

// name=value&name=value with both sides percent-encoded; a null value is sent
// as empty and ends the list. SDL_malloc'd, null on allocation failure.
char *httpcommon_encode_form(const char *const *fields, size_t *out_size);

// The Content-Type a request with a body carries unless the caller names
// one; null for a request without a body (GET, HEAD).
const char *httpcommon_content_type(int32_t method);

// The most body bytes a request accepts now: its own, or the cvar's (0: no limit).
uint64_t httpcommon_response_limit(const http_request *request);
// Seconds a transfer may move less than a byte a second (0: never).
uint32_t httpcommon_low_speed_seconds();

// The request with this number while it is live; null otherwise.
http_request *httpcommon_find(uint32_t number);
// Makes a request live: running, in the table, found by its number.
void httpcommon_register(http_request *request);

// Delivery. Each header and each body chunk goes to its callback; a callback
// may forget the request (then nothing more touches it) or answer 0 (then the
// transport aborts it and it completes as failed).
void httpcommon_deliver_header(http_request *request, std::string_view name, std::string_view value);
void httpcommon_deliver_body(http_request *request, const char *bytes, uint32_t length);
// The progress line of the log (spam level).
void httpcommon_log_progress(const http_request *request);
// Ends the request: failed, it answers -1 with its reason (a default one if
// none was given); the transport lets go of it, then on_complete runs.
void httpcommon_complete(http_request *request, bool failed);

// --- The transport, for the shared half ---

// Starts a request that passed the shared checks (its number, method and
// failure fields are set). 1 when started, registered with
// httpcommon_register; 0 when not, with the reason in request->error.
int httptransport_start(const http_start_arguments &arguments, http_request *request);
// Lets go of the transport's side of a request that is no longer live.
void httptransport_release(http_request *request);
// A callback asked to stop: nothing more is delivered but the completion, which
// reports the request as failed.
void httptransport_abort(http_request *request);
// Shutdown, after every live request was released.
void httptransport_quit();
