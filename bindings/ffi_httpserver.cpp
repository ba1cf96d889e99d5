/*
 * Connects a native HTTP server to the mruby script runtime. Each tick, ffi_httpserver_deliver
 * takes the requests that httpserver_tick completed, puts them oldest first, and calls the
 * runtime's new_http_request once per request under protection. Each call gets the peer, method,
 * uri, a Hash of headers, the body and a CPtr that wraps the native request. The script answers
 * later through http_respond, which clears that CPtr before handing the status, body and header
 * lines to httpserver_respond. ffi_httpserver_begin has to run before any delivery, because it
 * interns the method name that deliver_one calls.
 */
#include "bindings/ffi_httpserver.h"

#include <mruby/array.h>
#include <mruby/data.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <climits>
#include <string_view>
#include <vector>

#include "script/ffi_support.h"
#include "bindings/extension/kvn.h"
#include "script/script.h"
#include "net/httpserver.h"

namespace {

// Set by ffi_httpserver_begin; deliver_one sends this method name to the runtime.
mrb_sym new_http_request_sym;

int clamp_int(mrb_int value)
{
    // mrb_int can be wider than int, so out-of-range values saturate instead of wrapping:
    // 3000000000 becomes 2147483647.
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

// After the arguments are taken nothing here raises, so the vector is safe.
void respond_with(httpserver_request *request, mrb_int code, const char *body, mrb_int body_length,
                  mrb_value headers)
{
    // Each view borrows the bytes of a Ruby String without copying them, so the views are used
    // only within this call.
    std::vector<std::string_view> lines;
    // A nil headers argument (allowed by A!) sends no header lines at all.
    if (mrb_array_p(headers)) {
        const mrb_int count = RARRAY_LEN(headers);
        lines.reserve(static_cast<size_t>(count));
        for (mrb_int i = 0; i < count; i++) {
            mrb_value line = mrb_ary_entry(headers, i);
            if (!mrb_string_p(line)) {
                break;  // the list ends at the first value that is not a String
            }
            lines.emplace_back(RSTRING_PTR(line), static_cast<size_t>(RSTRING_LEN(line)));
        }
    }
    // s! gives a null body for nil, and then the length sent is 0 whatever body_length holds.
    httpserver_respond(request, clamp_int(code), lines, body, body ? static_cast<size_t>(body_length) : 0);
}

// http_respond(request, code, body, headers): answers a request handed to
// new_http_request. The CPtr is cleared, so answering twice does nothing.
mrb_value misc_http_respond(mrb_state *mrb, mrb_value)
{
    mrb_value cptr;
    mrb_int code = 0;
    const char *body = nullptr;
    mrb_int body_length = 0;
    mrb_value headers = mrb_nil_value();
    // o is any object, i an Integer, s! a String or nil, and A! an Array or nil.
    mrb_get_args(mrb, "ois!A!", &cptr, &code, &body, &body_length, &headers);
    // An argument that is not a live CPtr, including one already answered, returns nil without
    // responding.
    if (!mrb_data_p(cptr) || DATA_TYPE(cptr) != &ffi_cptr_type || !DATA_PTR(cptr)) {
        return mrb_nil_value();
    }
    auto *request = static_cast<httpserver_request *>(DATA_PTR(cptr));
    // The pointer is cleared before responding because the request may be freed by the answer, and
    // a later call must find null instead of a freed pointer.
    ffi_cptr_set(cptr, nullptr);
    respond_with(request, code, body, body_length, headers);
    return mrb_nil_value();
}

// httpserver_init(port, listen_all = false): true when the server listens.
mrb_value misc_httpserver_init(mrb_state *mrb, mrb_value)
{
    mrb_int port = 0;
    mrb_bool listen_all = false;
    mrb_get_args(mrb, "i|b", &port, &listen_all);
    // A port outside the int range is clamped rather than rejected.
    return mrb_bool_value(httpserver_init(clamp_int(port), listen_all) != 0);
}

// The port the server listens on; nil when it does not.
mrb_value misc_httpserver_port(mrb_state *, mrb_value)
{
    const int port = httpserver_port();
    // A port of 0 means the server is not listening.
    return port ? mrb_fixnum_value(port) : mrb_nil_value();
}

// Bundles the runtime and the request so both can pass through mrb_protect_error's single userdata
// pointer.
struct delivery {
    mrb_value runtime;
    httpserver_request *request;
};

mrb_value deliver_one(mrb_state *mrb, void *userdata)
{
    const delivery *d = static_cast<const delivery *>(userdata);
    const httpserver_request *r = d->request;
    // Header names go through mrb_hash_set, so when a name repeats, the value of the later header
    // replaces the earlier one.
    mrb_value headers = mrb_hash_new_capa(mrb, r->header_count);
    for (int i = 0; i < r->header_count; i++) {
        std::string_view name, value;
        httpserver_split_header(r->headers[i], &name, &value);
        mrb_hash_set(mrb, headers, mrb_str_new(mrb, name.data(), static_cast<mrb_int>(name.size())),
                     mrb_str_new(mrb, value.data(), static_cast<mrb_int>(value.size())));
    }
    // The order must match new_http_request(address, method, uri, headers, body, request).
    mrb_value args[6] = {
        mrb_str_new_cstr(mrb, r->peer),
        mrb_str_new_cstr(mrb, r->method),
        mrb_str_new_cstr(mrb, r->uri),
        headers,
        mrb_str_new(mrb, r->body, static_cast<mrb_int>(r->body_length)),
        ffi_cptr_new(mrb, d->request),
    };
    return mrb_funcall_argv(mrb, d->runtime, new_http_request_sym, 6, args);
}

constexpr ffi_method httpserver_methods[] = {
    {"http_respond", misc_http_respond, MRB_ARGS_REQ(4)},
    {"httpserver_init", misc_httpserver_init, MRB_ARGS_ARG(1, 1)},
    {"httpserver_port", misc_httpserver_port, MRB_ARGS_NONE()},
};

} // namespace

void ffi_httpserver_begin(mrb_state *mrb)
{
    new_http_request_sym = mrb_intern_lit(mrb, "new_http_request");
    httpserver_register_cvars();
}

const std::span<const ffi_method> ffi_httpserver_methods = httpserver_methods;

void ffi_httpserver_deliver(mrb_state *mrb, mrb_value runtime)
{
    // The list comes back newest first; the loop below reverses it in place, so C->B->A becomes
    // A->B->C.
    httpserver_request *newest = httpserver_tick();
    if (!newest) {
        return;
    }
    httpserver_request *oldest = nullptr;
    while (newest) {
        httpserver_request *next = newest->next;
        newest->next = oldest;
        oldest = newest;
        newest = next;
    }
    for (httpserver_request *r = oldest; r;) {
        httpserver_request *next = r->next;  // the script may answer, and so free, r
        // The arena is restored for each request so the objects built for one delivery do not pile
        // up across a busy tick.
        const int arena = mrb_gc_arena_save(mrb);
        delivery d{runtime, r};
        mrb_bool failed = false;
        // A raise inside deliver_one is caught here, so the remaining requests are still
        // delivered.
        mrb_value error = mrb_protect_error(mrb, deliver_one, &d, &failed);
        if (failed) {
            // The caught error is made the pending exception so that the reporting call below
            // handles both cases the same way.
            mrb->exc = mrb_obj_ptr(error);
        }
        script_report_pending_exception(mrb, "new_http_request");  // a raise may also be left pending
        mrb_gc_arena_restore(mrb, arena);
        r = next;
    }
}
