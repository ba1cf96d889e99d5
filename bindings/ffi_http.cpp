// FFI::Misc HTTP methods: each starts a request of the HTTP client and answers
// its result Hash, which the client's progress keeps up to date on every
// callback (with error, the reason, once a request failed); the callbacks
// object's http_response_header, http_response_data and http_done methods hear
// about the response. The Hash and the callbacks object stay registered with
// the garbage collector until the request is done.
#include "bindings/ffi_data.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <cstring>

#include "bindings/ffi.h"
#include "script/script.h"
#include "log/log.h"
#include "net/http.h"

namespace {

// One script request. The client's record comes first and points back here.
struct request_context {
    // Embedded, so the context's own memory holds the client's record; the client's callbacks find
    // the context again through request->owner, which start_request sets.
    http_request request;
    mrb_state *mrb;
    // The Hash handed back to the script; it stays registered with the garbage collector from
    // start_request until release_context, so it survives while only this native record holds it.
    mrb_value result;
    mrb_value callbacks;
    // Doubly linked list whose head is live_contexts; it lets ffi_http_release_all reach requests
    // that never completed.
    request_context *previous, *next;  // the binding's live requests
};

// Interned once in ffi_http_begin, which must run before any request, because start_request and
// refresh_body read these ids.
struct http_symbols {
    mrb_sym complete, http_response_code, request_written, request_total, response_read, response_total, error;
};

http_symbols sym;
request_context *live_contexts = nullptr;

// Pushes at the head, so the newest request comes first; previous needs no reset because the
// context comes zeroed from SDL_calloc.
void link_context(request_context *context)
{
    context->next = live_contexts;
    if (live_contexts) live_contexts->previous = context;
    live_contexts = context;
}

// Handles any position: removing the head moves live_contexts to the next node, and the links are
// then cleared so the node holds no stale neighbours.
void unlink_context(request_context *context)
{
    if (context->previous) context->previous->next = context->next;
    else live_contexts = context->next;
    if (context->next) context->next->previous = context->previous;
    context->previous = context->next = nullptr;
}

// Unlinks, unregisters both values and frees the memory, in that order; the context pointer must
// not be used after this, which is why on_complete calls it last.
void release_context(request_context *context)
{
    unlink_context(context);
    mrb_gc_unregister(context->mrb, context->result);
    mrb_gc_unregister(context->mrb, context->callbacks);
    SDL_free(context);
}

// Clamps the client's 64-bit counters so they never wrap into a negative Integer: a count above
// MRB_INT_MAX is reported as MRB_INT_MAX.
mrb_value size_value(mrb_state *mrb, uint64_t n)
{
    return mrb_int_value(mrb, n > static_cast<uint64_t>(MRB_INT_MAX) ? MRB_INT_MAX : static_cast<mrb_int>(n));
}

// mrb_protect_error passes a single pointer, so the context travels inside this struct.
struct refresh_call {
    request_context *context;
};

// Rewrites every progress key from the client's record on each call; error holds a String only
// once the request is done and its error text is non-empty, and nil otherwise.
mrb_value refresh_body(mrb_state *mrb, void *userdata)
{
    request_context *context = static_cast<refresh_call *>(userdata)->context;
    const http_request &r = context->request;
    mrb_value hash = context->result;
    mrb_hash_set(mrb, hash, mrb_symbol_value(sym.complete), mrb_bool_value(r.done != 0));
    mrb_hash_set(mrb, hash, mrb_symbol_value(sym.http_response_code), mrb_int_value(mrb, r.response_code));
    mrb_hash_set(mrb, hash, mrb_symbol_value(sym.request_written), size_value(mrb, r.uploaded));
    mrb_hash_set(mrb, hash, mrb_symbol_value(sym.request_total), size_value(mrb, r.upload_total));
    mrb_hash_set(mrb, hash, mrb_symbol_value(sym.response_read), size_value(mrb, r.downloaded));
    mrb_hash_set(mrb, hash, mrb_symbol_value(sym.response_total), size_value(mrb, r.download_total));
    mrb_hash_set(mrb, hash, mrb_symbol_value(sym.error),
                 r.done && r.error[0] ? mrb_str_new_cstr(mrb, r.error) : mrb_nil_value());
    return mrb_nil_value();
}

// The six progress entries of the result Hash; 0 when that raised (the game
// froze the Hash, say).
bool refresh(request_context *context)
{
    refresh_call call{context};
    mrb_bool failed = FALSE;
    // A raise inside the body, for example from a frozen Hash, is caught here instead of escaping
    // out of a client callback.
    mrb_value error = mrb_protect_error(context->mrb, refresh_body, &call, &failed);
    if (failed) {
        // Stored as the pending exception so that script_report_pending_exception finds it and
        // logs it.
        context->mrb->exc = mrb_obj_ptr(error);
        script_report_pending_exception(context->mrb, "an HTTP result update");
    }
    return !failed;
}

// Holds up to two strings with explicit lengths, so header and body data need no terminating zero
// and may contain zero bytes; argc is 0, 1 or 2.
struct callback_call {
    mrb_value receiver;
    mrb_sym method;
    mrb_int argc;
    const char *strings[2];
    uint32_t lengths[2];
};

mrb_value callback_body(mrb_state *mrb, void *userdata)
{
    auto *call = static_cast<callback_call *>(userdata);
    mrb_value argv[2];
    // argc never exceeds 2, so argv is large enough.
    for (mrb_int i = 0; i < call->argc; i++) {
        argv[i] = mrb_str_new(mrb, call->strings[i], call->lengths[i]);
    }
    return mrb_funcall_argv(mrb, call->receiver, call->method, call->argc, argv);
}

// Calls a method of the callbacks object; an exception it raises is logged and
// counts as a false answer.
bool call_callbacks(request_context *context, callback_call &call)
{
    mrb_state *mrb = context->mrb;
    call.receiver = context->callbacks;
    mrb_bool failed = FALSE;
    mrb_value answer = mrb_protect_error(mrb, callback_body, &call, &failed);
    if (failed) {
        mrb->exc = mrb_obj_ptr(answer);
        script_report_pending_exception(mrb, "an HTTP callback");
        return false;
    }
    // Only nil and false stop the transfer: a callback that returns nil makes on_header or on_data
    // answer 0.
    return mrb_test(answer);
}

// Answers 1 to continue and 0 when refresh raised, when the header name or value is null, or when
// http_response_header raised or answered false or nil.
int on_header(http_request *request)
{
    auto *context = static_cast<request_context *>(request->owner);
    // The arena is saved and restored so the Strings and Hash values made for each callback do not
    // pile up over a long download.
    const int arena = mrb_gc_arena_save(context->mrb);
    bool keep_going = refresh(context);
    if (keep_going) {
        // A header missing its name or value ends the request, so the script method is never
        // called with a null string.
        keep_going = request->header_name && request->data;
        if (keep_going) {
            callback_call call{};
            call.method = ffi_sym.http_response_header;
            call.argc = 2;
            call.strings[0] = request->header_name;
            call.lengths[0] = request->header_name_length;
            call.strings[1] = request->data;
            call.lengths[1] = request->data_length;
            keep_going = call_callbacks(context, call);
        }
    }
    mrb_gc_arena_restore(context->mrb, arena);
    return keep_going ? 1 : 0;
}

int on_data(http_request *request)
{
    auto *context = static_cast<request_context *>(request->owner);
    const int arena = mrb_gc_arena_save(context->mrb);
    // Short-circuit evaluation: the data callback is skipped once refresh has failed or when there
    // is no data.
    bool keep_going = refresh(context) && request->data;
    if (keep_going) {
        callback_call call{};
        call.method = ffi_sym.http_response_data;
        call.argc = 1;
        call.strings[0] = request->data;
        call.lengths[0] = request->data_length;
        keep_going = call_callbacks(context, call);
    }
    mrb_gc_arena_restore(context->mrb, arena);
    return keep_going ? 1 : 0;
}

void on_complete(http_request *request)
{
    auto *context = static_cast<request_context *>(request->owner);
    const int arena = mrb_gc_arena_save(context->mrb);
    // A final refresh writes complete and any error into the Hash before http_done runs; the
    // answer of http_done is ignored.
    refresh(context);
    callback_call call{};
    call.method = ffi_sym.http_done;
    call_callbacks(context, call);
    mrb_gc_arena_restore(context->mrb, arena);
    // Comes after the arena restore because it frees the context; nothing may touch the context
    // afterwards.
    release_context(context);
}

void free_string_list(char **list)
{
    // Frees entries up to the first null pointer, then the array itself.
    if (!list) return;
    for (char **p = list; *p; p++) SDL_free(*p);
    SDL_free(list);
}

// A null-terminated copy of an Array of Strings; null (and *ok false, logged
// naming the url and what the list is) when an element is not a String, holds
// a zero byte, or memory runs out. A nil Array gives null with *ok true.
char **string_list(mrb_value array, bool *ok, const char *url, const char *what)
{
    *ok = true;
    // A nil Array, which the A! format allows, means no list at all.
    if (mrb_nil_p(array)) return nullptr;
    const mrb_int count = RARRAY_LEN(array);
    // There are count+1 zeroed slots: the last one stays null as the terminator, and on failure
    // the unfilled slots are still null, so free_string_list stops at the first gap.
    auto **list = static_cast<char **>(SDL_calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    if (!list) {
        log_error("HTTP", "Out of memory!");
        *ok = false;
        return nullptr;
    }
    for (mrb_int i = 0; i < count; i++) {
        mrb_value item = RARRAY_PTR(array)[i];
        if (!mrb_string_p(item)) {
            log_error("HTTP", "Refusing the request for '%s': its %s list holds something that is not a String.",
                      url ? url : "(null)", what);
            *ok = false;
            break;
        }
        // A zero byte would silently cut the string short once it is used as a C string.
        if (std::memchr(RSTRING_PTR(item), 0, RSTRING_LEN(item))) {
            // SDL_strlen stops at that zero byte, so the log shows only the text before it, at
            // most 64 characters.
            log_error("HTTP", "Refusing the request for '%s': its %s '%.*s' holds a zero byte.", url ? url : "(null)",
                      what, static_cast<int>(SDL_min(SDL_strlen(RSTRING_PTR(item)), 64)), RSTRING_PTR(item));
            *ok = false;
            break;
        }
        const size_t length = static_cast<size_t>(RSTRING_LEN(item));
        list[i] = static_cast<char *>(SDL_malloc(length + 1));
        if (!list[i]) {
            log_error("HTTP", "Out of memory!");
            *ok = false;
            break;
        }
        std::memcpy(list[i], RSTRING_PTR(item), length);
        list[i][length] = '\0';
    }
    if (!*ok) {
        free_string_list(list);
        return nullptr;
    }
    return list;
}

struct start_call {
    http_method method;
    const char *url;
    mrb_value headers;
    mrb_value fields;       // form POST
    const char *body;       // POST with body
    mrb_int body_length;
    const char *file_name;  // PUT
    // Checked by response_limit before anything is allocated.
    mrb_value max_response_bytes;  // nil, or a positive Integer
};

// The optional last argument of every start: nil, or the most body bytes the
// request accepts. Raises before anything is allocated.
uint64_t response_limit(mrb_state *mrb, mrb_value value)
{
    // nil becomes 0, the value stored in the request when no limit is given.
    if (mrb_nil_p(value)) {
        return 0;
    }
    // For example 0, -5 or 1.5 raise ArgumentError.
    if (!mrb_integer_p(value) || mrb_integer(value) <= 0) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "max_response_bytes must be a positive Integer (or nil)");
    }
    return static_cast<uint64_t>(mrb_integer(value));
}

mrb_value start_request(mrb_state *mrb, mrb_value callbacks, const start_call &call)
{
    // Everything that may raise comes before the native allocations.
    const uint64_t limit = response_limit(mrb, call.max_response_bytes);
    // Starts with every key at its initial value, so a script can read the Hash before the first
    // callback arrives.
    mrb_value result = mrb_hash_new_capa(mrb, 10);
    mrb_hash_set(mrb, result, mrb_symbol_value(sym.complete), mrb_false_value());
    mrb_hash_set(mrb, result, mrb_symbol_value(sym.http_response_code), mrb_int_value(mrb, 0));
    mrb_hash_set(mrb, result, mrb_symbol_value(sym.request_written), mrb_int_value(mrb, 0));
    mrb_hash_set(mrb, result, mrb_symbol_value(sym.request_total), mrb_int_value(mrb, 0));
    mrb_hash_set(mrb, result, mrb_symbol_value(sym.response_read), mrb_int_value(mrb, 0));
    mrb_hash_set(mrb, result, mrb_symbol_value(sym.response_total), mrb_int_value(mrb, 0));
    mrb_hash_set(mrb, result, mrb_symbol_value(sym.error), mrb_nil_value());
    // Both values are registered here, and every path that does not start the request unregisters
    // them again below.
    mrb_gc_register(mrb, result);
    mrb_gc_register(mrb, callbacks);

    // Starts false, but string_list always sets it before it is read.
    bool headers_ok = false;
    bool fields_ok = true;
    char **headers = string_list(call.headers, &headers_ok, call.url, "header");
    // Fields are built only for a form POST and only after the headers succeeded; otherwise
    // fields_ok stays true and fields stays null.
    char **fields =
        headers_ok && call.method == http_method_post_form ? string_list(call.fields, &fields_ok, call.url, "form field")
                                                           : nullptr;
    auto *context = static_cast<request_context *>(SDL_calloc(1, sizeof(request_context)));
    int started = 0;
    // If a list was refused or the allocation failed, nothing starts and the cleanup below undoes
    // the registrations.
    if (headers_ok && fields_ok && context) {
        context->mrb = mrb;
        context->result = result;
        context->callbacks = callbacks;
        http_request *request = &context->request;
        request->owner = context;
        request->max_response_bytes = limit;
        request->on_header = on_header;
        request->on_data = on_data;
        request->on_complete = on_complete;
        // The context is linked before the start call and unlinked again if that call fails.
        link_context(context);
        // A form POST whose fields Array was nil sends this empty, null-terminated list.
        static const char *const no_fields[] = {nullptr};
        switch (call.method) {
        case http_method_get: started = http_get(call.url, headers, request); break;
        case http_method_head: started = http_head(call.url, headers, request); break;
        case http_method_post_form:
            started = http_post(call.url, headers, fields ? fields : no_fields, request);
            break;
        case http_method_post_body:
            started = http_post_body(call.url, headers, call.body, static_cast<size_t>(call.body_length), request);
            break;
        case http_method_put: started = http_put(call.url, headers, call.file_name, request); break;
        }
        if (!started) unlink_context(context);
    }
    // Both lists are freed here whether or not the request started.
    free_string_list(headers);
    free_string_list(fields);
    // On failure the script gets nil, and the two unregister calls balance the two registrations
    // above.
    if (!started) {
        SDL_free(context);
        mrb_gc_unregister(mrb, result);
        mrb_gc_unregister(mrb, callbacks);
        return mrb_nil_value();
    }
    return result;
}

mrb_value misc_http_get(mrb_state *mrb, mrb_value)
{
    mrb_value callbacks;
    // The fields are given in start_call order; those the method does not use stay nil or null.
    start_call call{http_method_get, nullptr, mrb_nil_value(), mrb_nil_value(), nullptr, 0, nullptr, mrb_nil_value()};
    // o is the callbacks object, z the url as a C string, A! the headers as an Array or nil, and
    // the optional o the response limit.
    mrb_get_args(mrb, "ozA!|o", &callbacks, &call.url, &call.headers, &call.max_response_bytes);
    return start_request(mrb, callbacks, call);
}

mrb_value misc_http_head(mrb_state *mrb, mrb_value)
{
    mrb_value callbacks;
    start_call call{http_method_head, nullptr, mrb_nil_value(), mrb_nil_value(), nullptr, 0, nullptr, mrb_nil_value()};
    mrb_get_args(mrb, "ozA!|o", &callbacks, &call.url, &call.headers, &call.max_response_bytes);
    return start_request(mrb, callbacks, call);
}

mrb_value misc_http_post(mrb_state *mrb, mrb_value)
{
    mrb_value callbacks;
    start_call call{http_method_post_form, nullptr, mrb_nil_value(), mrb_nil_value(), nullptr, 0, nullptr, mrb_nil_value()};
    mrb_get_args(mrb, "ozA!A!|o", &callbacks, &call.url, &call.headers, &call.fields, &call.max_response_bytes);
    return start_request(mrb, callbacks, call);
}

mrb_value misc_http_post_body(mrb_state *mrb, mrb_value)
{
    mrb_value callbacks;
    start_call call{http_method_post_body, nullptr, mrb_nil_value(), mrb_nil_value(), nullptr, 0, nullptr, mrb_nil_value()};
    // s gives both pointer and length, so the body may contain zero bytes.
    mrb_get_args(mrb, "ozA!s|o", &callbacks, &call.url, &call.headers, &call.body, &call.body_length,
                 &call.max_response_bytes);
    return start_request(mrb, callbacks, call);
}

mrb_value misc_http_put(mrb_state *mrb, mrb_value)
{
    mrb_value callbacks;
    start_call call{http_method_put, nullptr, mrb_nil_value(), mrb_nil_value(), nullptr, 0, nullptr, mrb_nil_value()};
    mrb_get_args(mrb, "ozA!z|o", &callbacks, &call.url, &call.headers, &call.file_name, &call.max_response_bytes);
    return start_request(mrb, callbacks, call);
}

mrb_value misc_get_local_ip_address(mrb_state *mrb, mrb_value)
{
    // Answers nil when the address cannot be read into this 128-byte buffer.
    char address[128];
    if (!network_get_local_address(address, sizeof address)) {
        return mrb_nil_value();
    }
    return mrb_str_new_cstr(mrb, address);
}

// MRB_ARGS_ARG(3, 1) means three required arguments and one optional one, matching the formats
// above.
constexpr ffi_method http_methods[] = {
    {"http_get", misc_http_get, MRB_ARGS_ARG(3, 1)},
    {"http_head", misc_http_head, MRB_ARGS_ARG(3, 1)},
    {"http_post", misc_http_post, MRB_ARGS_ARG(4, 1)},
    {"http_post_body", misc_http_post_body, MRB_ARGS_ARG(4, 1)},
    {"http_put", misc_http_put, MRB_ARGS_ARG(4, 1)},
    {"get_local_ip_address", misc_get_local_ip_address, MRB_ARGS_NONE()},
};

} // namespace

void ffi_http_begin(mrb_state *mrb)
{
    sym.complete = mrb_intern_lit(mrb, "complete");
    sym.http_response_code = mrb_intern_lit(mrb, "http_response_code");
    sym.request_written = mrb_intern_lit(mrb, "request_written");
    sym.request_total = mrb_intern_lit(mrb, "request_total");
    sym.response_read = mrb_intern_lit(mrb, "response_read");
    sym.response_total = mrb_intern_lit(mrb, "response_total");
    sym.error = mrb_intern_lit(mrb, "error");
    http_register_cvars();
}

const std::span<const ffi_method> ffi_http_methods = http_methods;

// The loop ends because release_context unlinks the current head on each pass; each request is
// passed to http_forget before its memory is freed.
void ffi_http_release_all()
{
    while (live_contexts) {
        request_context *context = live_contexts;
        http_forget(&context->request);
        release_context(context);
    }
}
