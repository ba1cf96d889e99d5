// The development server's script side: the FFI::Misc methods httpserver_init and
// http_respond, and the tick's hand-over of completed requests to the runtime's
// new_http_request. The simulation tick calls ffi_httpserver_deliver once per
// tick; everything runs on the simulation thread.
#pragma once

#include <mruby.h>

#include <span>

#include "script/ffi_support.h"

void ffi_httpserver_begin(mrb_state *mrb);
extern const std::span<const ffi_method> ffi_httpserver_methods;

// One pass of the server (net/httpserver.h); each request it completed goes to
// runtime.new_http_request(address, method, uri, headers, body, request), oldest
// first. headers is a Hash of name => value Strings; request an FFI::CPtr for
// FFI::Misc#http_respond.
void ffi_httpserver_deliver(mrb_state *mrb, mrb_value runtime);
