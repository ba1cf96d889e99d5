// The HTTP(S) client: requests a game starts (GET, HEAD, form POST, POST with a
// body, PUT of a file) run on libcurl's multi interface, loaded at run time on
// the first request. The simulation thread calls http_tick once per tick; it lets
// libcurl make progress and then delivers, in order, what happened to each
// request to the request's callbacks. The script binding (bindings/ffi_http.cpp)
// owns the request records. Everything here runs on the simulation thread.
#pragma once

#include <SDL.h>

#include <cstdint>

struct PHYSFS_File;
struct threadstreamqueue;
struct http_transfer;

enum http_method : int32_t {
    http_method_get = 0,
    http_method_post_form = 1,
    http_method_post_body = 2,
    http_method_put = 3,
    http_method_head = 4,
};

// A request, allocated and owned by the caller. The client keeps a pointer to it
// from a successful start until on_complete has returned, or until the caller
// gives it up with http_forget (or http_quit ends everything).
struct http_request {
    void *owner;                              // the caller's own
    int (*on_header)(http_request *request);  // each response header; 0 aborts
    int (*on_data)(http_request *request);    // each body chunk; 0 aborts
    void (*on_complete)(http_request *request);  // once, when the request ended

    int32_t done;            // 0 while running; 1 when finished or not started
    int32_t response_code;   // the HTTP status; -1 when the request failed or was aborted
    // Set by the caller before the start: the most body bytes the request
    // accepts; 0 takes the cvar http.max_response_bytes.
    uint64_t max_response_bytes;
    // Why the request failed or was not started; empty otherwise.
    char error[256];
    uint64_t uploaded;       // bytes sent so far
    uint64_t upload_total;   // expected bytes to send
    uint64_t downloaded;     // body bytes received so far
    uint64_t download_total; // expected body bytes (0 when unknown)

    // Valid during a callback only: the chunk (on_data) or the header's value
    // (on_header), and the header's name (null during on_data).
    const char *data;
    uint32_t data_length;
    const char *header_name;
    uint32_t header_name_length;

    uint32_t request_number;  // 1, 2, 3 ... in order of start; "[%u]" in log lines
    int32_t method;           // http_method
    PHYSFS_File *upload_file; // what a PUT sends
    threadstreamqueue *message_queue;  // a reference is held while active
    SDL_atomic_t active;      // 1 from start until clean-up
    http_transfer *transfer;  // libcurl's side of the request
};

// Start a request. headers: null-terminated lines "Name: value" (may be null);
// a line with a line break or another control character, or without a name
// before its colon, refuses the whole request. form_fields: null-terminated,
// alternating names and values; file_path: a path in the virtual file system.
// 1 when started; 0 when not, and the request then has done = 1,
// response_code = -1 and the reason in error (unless it is null). A request
// with a body carries a Content-Type (the caller's, or the default of its
// kind); GET and HEAD carry only a caller's.
int http_get(const char *url, const char *const *headers, http_request *request);
int http_head(const char *url, const char *const *headers, http_request *request);
int http_post(const char *url, const char *const *headers, const char *const *form_fields, http_request *request);
int http_post_body(const char *url, const char *const *headers, const char *body, size_t length,
                   http_request *request);
int http_put(const char *url, const char *const *headers, const char *file_path, http_request *request);

// Progress and delivery; once per tick.
void http_tick();
// Ends a running request at once without delivering anything more; the client
// never touches the record again. Nothing happens for a record it does not hold.
void http_forget(http_request *request);
// Ends everything (shutdown): running requests are dropped without completion,
// libcurl is unloaded.
void http_quit();
// Requests the client holds now.
int http_active_count();

// The client's settings, as cvars: http.max_response_bytes (a body past it
// fails the request; 0: no limit) and http.low_speed_seconds (a transfer that
// moves less than a byte a second for that long fails; 0: never). The script
// binding registers them when it defines the HTTP methods; until then the
// defaults hold.
void http_register_cvars();

// The shared object the client loads ("libcurl.so.4"); tests name a missing one
// to see the client without libcurl. The text is copied; null restores the default.
void http_set_library_name(const char *name);
// The certificate authorities HTTPS trusts: a PEM file in place of the system's
// (tests trust their own authority). Null restores the system's.
void http_set_ca_file(const char *path);

// The first non-loopback address of this machine (IPv4 preferred) as text; 0
// when there is none or the buffer cannot hold the text and its terminating zero.
int network_get_local_address(char *buffer, size_t size);
